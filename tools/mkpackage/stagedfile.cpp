// Files written beside their final name and renamed into place.
#include "stagedfile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Renames from to to unless to exists, in one step. File systems without RENAME_NOREPLACE
// get a hard link, which fails on an existing name just as well, and the unlink of from.
bool renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

StagedFile::StagedFile(const QString &finalPath)
    : finalPath(finalPath)
    , temporary(finalPath + QStringLiteral(".XXXXXX"))
{
}

bool StagedFile::open(QString &error)
{
    if (temporary.open())
        return true;
    error = QStringLiteral("cannot create a file beside %1: %2")
                .arg(finalPath, temporary.errorString());
    return false;
}

bool StagedFile::commit(QString &error, Existing existing)
{
    if (!temporary.flush()) {
        error = QStringLiteral("cannot write %1: %2").arg(temporaryPath(), temporary.errorString());
        return false;
    }
    if (!temporary.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                  QFile::ReadOther)) {
        error = QStringLiteral("cannot set the permissions of %1").arg(temporaryPath());
        return false;
    }
    // rename(2) replaces an earlier file of the same name in one step; QFile::rename would
    // refuse to replace it, but not in one step with the check.
    const QByteArray from = QFile::encodeName(temporaryPath());
    const QByteArray to = QFile::encodeName(finalPath);
    const bool renamed = existing == Existing::Replace
                             ? std::rename(from.constData(), to.constData()) == 0
                             : renameWithoutReplacing(from, to);
    if (!renamed) {
        error = QStringLiteral("cannot rename %1 to %2: %3")
                    .arg(temporaryPath(), finalPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}
