// A directory that only its user may enter.
#include "owndirectory.h"

#include "filedescriptor.h"
#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The directory is checked through a descriptor opened without following a link, so that what
// is checked is what stands at the path, and its mode is narrowed through the same descriptor.
bool OwnDirectory::makePrivate(const QString &path, QString &error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("create %1: cannot create its parent directories").arg(path);
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        error = SystemError::describe("create", path, errno);
        return false;
    }
    // The descriptor refuses these too; this only says so in plain words.
    struct stat standing = {};
    if (::lstat(encoded.constData(), &standing) == 0) {
        if (S_ISLNK(standing.st_mode)) {
            error = QStringLiteral("use %1: it is a symbolic link").arg(path);
            return false;
        }
        if (!S_ISDIR(standing.st_mode)) {
            error = SystemError::describe("create", path, EEXIST);
            return false;
        }
    }
    FileDescriptor opened(
        ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.isOpen()) {
        error = SystemError::describe("open", path, errno);
        return false;
    }
    struct stat status = {};
    if (::fstat(opened.get(), &status) != 0) {
        error = SystemError::describe("inspect", path, errno);
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        error = QStringLiteral("use %1: it belongs to another user").arg(path);
        return false;
    }
    if ((status.st_mode & 07777) != S_IRWXU && ::fchmod(opened.get(), S_IRWXU) != 0) {
        error = SystemError::describe("make private", path, errno);
        return false;
    }
    return true;
}
