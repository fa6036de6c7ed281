// The state of a directory tree for tests: one line per entry, "relative/path <kind> <mode>
// <content hash>", sorted, so that a rollback or a refused package can be proved to leave a
// tree exactly as it was.
#pragma once

#include <QString>
#include <QStringList>

class TreeSnapshot
{
public:
    // Hidden entries are included; symbolic links are recorded with their target, not followed.
    // A missing root gives an empty list.
    static QStringList of(const QString &root);
    // The snapshot without the entries at the given relative paths.
    static QStringList without(const QStringList &snapshot, const QStringList &paths);
};
