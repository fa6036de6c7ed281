// The updater's own state directory.
#include "statedirectory.h"

#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

QString StateDirectory::defaultPath()
{
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base =
        QDir::isAbsolutePath(stateHome) ? stateHome : QDir::homePath() + "/.local/state";
    return QDir::cleanPath(base + "/vornupdater");
}

StateDirectory::StateDirectory(const QString &path)
    : directory(path)
{
}

bool StateDirectory::create()
{
    const QString parent = QFileInfo(directory).absolutePath();
    if (!QDir().mkpath(parent)) {
        error = QStringLiteral("create %1: cannot create its parent directories").arg(directory);
        return false;
    }
    if (::mkdir(QFile::encodeName(directory).constData(), S_IRWXU) == 0)
        return true;
    if (errno == EEXIST && QFileInfo(directory).isDir())
        return true;
    error = SystemError::describe("create", directory, errno);
    return false;
}
