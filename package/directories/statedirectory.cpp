// The updater's own state directory.
#include "statedirectory.h"

#include "owndirectory.h"

#include <QDir>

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
    return OwnDirectory::makePrivate(directory, error);
}
