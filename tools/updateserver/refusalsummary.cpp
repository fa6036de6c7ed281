// Counting refused connections and logging the counts.
#include "refusalsummary.h"

#include "serverlog.h"

#include <utility>

void RefusalSummary::count(const QString &reason, const QByteArray &peer)
{
    const std::lock_guard<std::mutex> lock(mutex);
    Refused &entry = refused[reason];
    if (entry.count++ == 0)
        entry.firstPeer = peer;
}

void RefusalSummary::report(ServerLog &log)
{
    std::map<QString, Refused> counted;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        counted = std::exchange(refused, {});
    }
    for (const auto &[reason, entry] : counted)
        log.client(entry.firstPeer,
                   QStringLiteral("refused: %1 (%2 refused for it in the last second, this the "
                                  "first)")
                       .arg(reason)
                       .arg(entry.count));
}
