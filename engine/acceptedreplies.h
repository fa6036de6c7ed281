// The issue time of the newest signed reply that the updater accepted from each update host,
// kept in the state directory across runs, so that a reply older than one accepted before can
// be refused as a replay.
#pragma once

#include "outcome.h"

#include <QString>

#include <map>
#include <optional>

// The file "accepted-replies" holds one line per host: the host name, a tab and the issue time
// in seconds since 1970 UTC, in decimal.
class AcceptedReplies
{
public:
    explicit AcceptedReplies(const QString &stateDirectory);

    // Reads the file. A missing file holds no times. StateUnusable (file, reason) when it cannot
    // be read or is not such a file; the user may then delete it.
    [[nodiscard]] Outcome load();
    // The newest issue time accepted from host, if any.
    [[nodiscard]] std::optional<qint64> newest(const QString &host) const;
    // Keeps issued for host when it is newer than the time kept: the file is written anew beside
    // the old one, flushed and renamed over it, so that a crash leaves the old or the new one.
    // StateUnusable (file, reason) when that fails, the old file untouched.
    [[nodiscard]] Outcome record(const QString &host, qint64 issued);

    QString path() const { return filePath; }

private:
    [[nodiscard]] Outcome unusable(const QString &reason) const;

    QString directory;
    QString filePath;
    std::map<QString, qint64> times;
};
