// Files written beside their final name and renamed into place.
#include "stagedfile.h"

#include <QFile>

#include <cstdio>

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

bool StagedFile::commit(QString &error)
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
    // refuse to replace it.
    if (std::rename(QFile::encodeName(temporaryPath()).constData(),
                    QFile::encodeName(finalPath).constData()) != 0) {
        error = QStringLiteral("cannot rename %1 to %2").arg(temporaryPath(), finalPath);
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}
