// The updater's own state directory.
#include "statedirectory.h"

#include "owndirectory.h"
#include "pathguard.h"

#include <QDir>

QString StateDirectory::defaultPath()
{
    const QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = QDir::isAbsolutePath(stateHome)
                             ? stateHome
                             : PathGuard::join(QDir::homePath(), ".local/state");
    return PathGuard::join(base, "vornupdater");
}

StateDirectory::StateDirectory(const QString &path)
    : directory(path)
{
}

bool StateDirectory::create()
{
    return OwnDirectory::makePrivate(directory, error);
}
