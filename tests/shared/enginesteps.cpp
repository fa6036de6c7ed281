// The engine's steps, waited for.
#include "enginesteps.h"

#include "vornupdaterengine.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

constexpr int StepTimeLimitMs = 120000;

} // namespace

Outcome EngineSteps::check(VornUpdaterEngine &engine, int *turns)
{
    QSignalSpy finished(&engine, &VornUpdaterEngine::checkFinished);
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    engine.checkUpdates();
    if (!finished.wait(StepTimeLimitMs)) {
        QTest::qFail("the update check did not finish", __FILE__, __LINE__);
        return Outcome::failure(Outcome::ServerUnreachable);
    }
    if (turns)
        *turns = ticks;
    return finished.first().first().value<Outcome>();
}

Outcome EngineSteps::install(VornUpdaterEngine &engine)
{
    Outcome failed;
    QObject context;
    QObject::connect(&engine, &VornUpdaterEngine::packageFailed, &context,
                     [&](const Outcome &outcome) {
                         failed = outcome;
                         engine.rollBack();
                     });
    QSignalSpy finished(&engine, &VornUpdaterEngine::installFinished);
    engine.installUpdates();
    if (!finished.wait(StepTimeLimitMs))
        QTest::qFail("the installation did not finish", __FILE__, __LINE__);
    return failed;
}
