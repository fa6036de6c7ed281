// This test program run again as a helper process in a named mode.
#include "helperprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

namespace {

constexpr char ModeVariable[] = "VORN_TEST_HELPER_MODE";
constexpr int ReportTimeout = 30000;
constexpr int EndTimeout = 60000;

} // namespace

QString HelperProcess::mode()
{
    return qEnvironmentVariable(ModeVariable);
}

void HelperProcess::report(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

HelperProcess::~HelperProcess()
{
    if (process.state() != QProcess::NotRunning)
        kill();
}

bool HelperProcess::start(const QString &mode, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ModeVariable, mode);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    return process.waitForStarted();
}

bool HelperProcess::waitForReport(const QByteArray &prefix, QByteArray *rest)
{
    const QDeadlineTimer deadline(ReportTimeout);
    for (;;) {
        received += process.readAllStandardOutput();
        for (const QByteArray &line : received.split('\n')) {
            if (!line.startsWith(prefix) || !received.contains(line + '\n'))
                continue;
            if (rest)
                *rest = line.mid(prefix.size());
            return true;
        }
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

bool HelperProcess::waitForEnd()
{
    const bool ended = process.waitForFinished(EndTimeout);
    received += process.readAllStandardOutput();
    return ended;
}

void HelperProcess::kill()
{
    process.kill();
    process.waitForFinished();
    received += process.readAllStandardOutput();
}
