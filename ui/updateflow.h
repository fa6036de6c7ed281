// The run as the user sees it: the one place that owns the engine's sequence of windows (check,
// offer, download, installation, summary), asks the questions that a failure raises, shows the
// boxes, and ends or restarts the updater.
#pragma once

#include "engineconfig.h"
#include "outcome.h"
#include "vornupdaterengine.h"

#include <QEventLoopLocker>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <optional>

class CheckingWindow;
class VornInstallDialog;

class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    // arguments is the command line that a restart passes on, the program path first.
    UpdateFlow(const EngineConfig &config, bool quiet, const QStringList &arguments);
    ~UpdateFlow() override;

    // Starts the update check. The rest follows in the event loop, which the flow ends with
    // status 0 when the check fails or finds nothing, and otherwise when the user closes the
    // last window or presses the summary's button.
    void start();

    [[nodiscard]] VornUpdaterEngine &engine() { return updater; }
    // What follows a check that found updates: the download window in a quiet run, else the
    // offer.
    void showUpdates();
    // What follows a finished download: opens the install window and installs the downloaded
    // packages.
    void install();
    // How long the check may wait before its window appears in an interactive run.
    static constexpr int CheckingWindowDelayMs = 1000;

private:
    [[nodiscard]] bool prepare();
    void showCheckingWindow();
    void checkFinished(const Outcome &outcome);
    void reportCheckFailure(const Outcome &outcome) const;
    void offer();
    void download();
    void askAfterFailure(const Outcome &outcome);
    void reportRollbackFailures(const QList<Outcome> &failures);
    void summarize();
    void stopAfterCrash(const Outcome &outcome);
    void restart() const;
    static void end();

    VornUpdaterEngine updater;
    const bool quiet;
    const QStringList arguments;
    QTimer checkingDelay;
    QPointer<CheckingWindow> checkingWindow;
    QPointer<VornInstallDialog> installDialog;
    // Keeps the event loop running while no window of the run is open: during the check.
    std::optional<QEventLoopLocker> checkLock;
    bool checking = false;
    bool retryAnswered = false;
    // Set when the run cannot go on after a failure. The updater ends only once the run has
    // ended: the rollback must finish before the event loop stops.
    bool endAfterRun = false;
};
