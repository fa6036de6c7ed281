// Refused connections, summed up per reason: a line per refused connection would let a few
// junk clients fill the disk with the log (and slow the log for everyone else), so the workers
// count them here and the owner logs one line per reason and interval.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>

class ServerLog;

class RefusalSummary
{
public:
    // How often the owner calls report().
    static constexpr int intervalMs = 1000;

    // Counts a refused connection from peer (address:port); callable from any thread.
    void count(const QString &reason, const QByteArray &peer);
    // Logs one line for each reason counted since the last report, with the count and the
    // first peer refused for it, and starts counting anew.
    void report(ServerLog &log);

private:
    struct Refused
    {
        long count = 0;
        QByteArray firstPeer;
    };

    std::mutex mutex;
    std::map<QString, Refused> refused;
};
