// This test program run again as a helper process in a named mode (holding a lock, installing
// until a chosen step), so that a test can kill a real process with SIGKILL at a known moment.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class HelperProcess
{
public:
    // The mode this process was started in by HelperProcess, or an empty string in the test
    // itself. A test's main() checks it before QtTest starts.
    [[nodiscard]] static QString mode();
    // For the helper: tells the test it reached a point, by a line on standard output.
    static void report(const QByteArray &line);

    ~HelperProcess();

    // Starts this program in mode with arguments (standard error passed through).
    [[nodiscard]] bool start(const QString &mode, const QStringList &arguments);
    // Waits for a report that starts with prefix, at most 30 s, and gives back the rest of its
    // line. False when the helper ended first.
    [[nodiscard]] bool waitForReport(const QByteArray &prefix, QByteArray *rest = nullptr);
    // Waits for the helper to end by itself, at most 60 s.
    [[nodiscard]] bool waitForEnd();
    // Kills the helper with SIGKILL and waits for it.
    void kill();

    [[nodiscard]] bool killedBySignal() const
    {
        return process.exitStatus() == QProcess::CrashExit;
    }
    [[nodiscard]] int exitCode() const { return process.exitCode(); }
    QString output() const { return QString::fromLocal8Bit(received); }

private:
    QProcess process;
    QByteArray received;
};
