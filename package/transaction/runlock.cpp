// Lets one updater run at a time.
#include "runlock.h"

#include "pathguard.h"
#include "systemerror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

QString RunLock::pathIn(const QString &stateDirectory)
{
    return PathGuard::join(stateDirectory, "run.lock");
}

RunLock::RunLock(const QString &path)
    : path(path)
{
}

bool RunLock::tryLock()
{
    busy = false;
    if (file.isOpen())
        return true;
    FileDescriptor opened(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!opened.isOpen()) {
        error = SystemError::describe("open the lock file", path, errno);
        return false;
    }
    if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        error = busy ? QStringLiteral("another run holds %1").arg(path)
                     : SystemError::describe("lock", path, errno);
        return false;
    }
    file = std::move(opened);
    return true;
}

void RunLock::unlock()
{
    // Closing the only descriptor of the open file releases its flock.
    (void)file.close();
}
