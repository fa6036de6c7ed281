// The new version of one file, written beside its target and renamed over it.
#include "replacementfile.h"

#include "filecopy.h"
#include "filesync.h"
#include "packagefilenames.h"
#include "pathguard.h"
#include "systemerror.h"
#include "temporaryname.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares device and inode of two names in one directory without following links; if either name
// cannot be examined, for example a target that does not exist yet, the result is false and commit
// takes the rename path.
bool isSameFile(int directory, const QByteArray &one, const QByteArray &other)
{
    struct stat first;
    struct stat second;
    return ::fstatat(directory, one.constData(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(directory, other.constData(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

// The directory is not opened here; openDirectory opens it by the target's absolute directory path
// at the first open() or adopt().
ReplacementFile::ReplacementFile(const QString &target)
    : targetPath(target)
    , targetName(QFile::encodeName(QFileInfo(target).fileName()))
{
}

// The caller's descriptor is duplicated with close-on-exec, so the caller may close its own. If
// the duplicate fails, directory stays closed and givenDirectory makes openDirectory refuse rather
// than fall back to the path.
ReplacementFile::ReplacementFile(int directory, const QString &name, const QString &target)
    : targetPath(target)
    , targetName(QFile::encodeName(name))
    , directory(::fcntl(directory, F_DUPFD_CLOEXEC, 0))
    , givenDirectory(true)
{
}

// The device lets go of the descriptor before it is closed. The temporary name is removed through
// the kept directory. After a successful commit temporaryBase is empty, so the installed target is
// never touched here.
ReplacementFile::~ReplacementFile()
{
    temporary.close();
    if (fd >= 0)
        ::close(fd);
    if (!temporaryBase.isEmpty())
        ::unlinkat(directory.get(), temporaryBase.constData(), 0);
}

bool ReplacementFile::openDirectory()
{
    // Each object makes at most one temporary file: temporaryBase stays set after close(), so a
    // second open() or adopt() is refused until commit clears it.
    if (isOpen() || !temporaryBase.isEmpty()) {
        error = QStringLiteral("the replacement of %1 was already opened").arg(targetPath);
        return false;
    }
    if (directory.isOpen())
        return true;
    // A directory given by descriptor is never looked up again by its path.
    if (givenDirectory) {
        error = QStringLiteral("the directory of %1 is not open").arg(targetPath);
        return false;
    }
    const QString path = QFileInfo(targetPath).absolutePath();
    directory = FileDescriptor(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fail() always returns false, so the result is whether the directory opened, with the error
    // recorded when it did not.
    return directory.isOpen() || fail("open the directory", path);
}

// create fails with EEXIST for a taken name and leaves errno set on any other failure.
bool ReplacementFile::createTemporary(const std::function<bool(const QByteArray &)> &create)
{
    // The names are recorded only after create succeeded, so the destructor never removes a file
    // this object did not make.
    QString name;
    if (!TemporaryName::createFree(create, name))
        return false;
    temporaryBase = QFile::encodeName(name);
    temporaryName = PathGuard::join(QFileInfo(targetPath).absolutePath(), name);
    return true;
}

bool ReplacementFile::open()
{
    if (!openDirectory())
        return false;
    // O_EXCL with O_NOFOLLOW makes the create fail on any existing name, a symbolic link included,
    // instead of opening it. The lambda stores fd as it goes.
    const bool created = createTemporary([this](const QByteArray &name) {
        fd = ::openat(directory.get(), name.constData(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    if (!created)
        return fail("create a temporary file in", QFileInfo(targetPath).absolutePath());
    // If the device cannot take the descriptor, fd and the temporary name stay set, and the
    // destructor closes and removes them.
    if (!temporary.open(fd))
        return fail("open", temporaryName);
    return true;
}

bool ReplacementFile::adopt(const QString &source)
{
    if (!openDirectory())
        return false;
    const QByteArray sourcePath = QFile::encodeName(source);
    // The source is looked up from the current directory, and the new link is made in the kept
    // directory. Both must be on one file system, otherwise linkat fails and no name is created.
    const bool linked = createTemporary([&](const QByteArray &name) {
        return ::linkat(AT_FDCWD, sourcePath.constData(), directory.get(), name.constData(), 0) ==
               0;
    });
    if (!linked) {
        error = SystemError::describe("link", source, errno);
        return false;
    }
    // The adopted file is already the content. It is opened only so that setMode, sync and close
    // work on it as on a created file.
    fd = ::openat(directory.get(), temporaryBase.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // When this open fails, the link stays under temporaryBase and the destructor removes it.
    if (fd < 0 || !temporary.open(fd))
        return fail("open", temporaryName);
    return true;
}

bool ReplacementFile::copyFrom(const QString &source)
{
    if (!isOpen())
        return notOpen();
    FileDescriptor input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!input.isOpen())
        return fail("open", source);
    return copyFromDescriptor(input.get(), source);
}

bool ReplacementFile::copyFromDescriptor(int input, const QString &source)
{
    if (!isOpen())
        return notOpen();
    FileCopy copy;
    if (!copy.copyContent(input, fd)) {
        error = QStringLiteral("copy %1: %2").arg(source, copy.errorString());
        // Setting failed makes commit refuse the partly copied file.
        failed = true;
        return false;
    }
    return true;
}

bool ReplacementFile::setMode(mode_t mode)
{
    if (!isOpen())
        return notOpen();
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type, so
    // a full st_mode from stat can be passed.
    if (::fchmod(fd, mode & 07777) != 0)
        return fail("set the mode of", temporaryName);
    return true;
}

bool ReplacementFile::sync()
{
    if (!isOpen())
        return notOpen();
    // A write into device() that failed earlier makes the flush fail before fsync runs.
    if (!checkDevice())
        return false;
    if (!FileSync::file(fd))
        return fail("flush", temporaryName);
    return true;
}

bool ReplacementFile::close()
{
    if (!isOpen())
        return notOpen();
    if (!checkDevice())
        return false;
    temporary.close();
    // fd is cleared before the close, so neither a second close() nor the destructor closes that
    // number again once it may belong to another file.
    const int closing = fd;
    fd = -1;
    // The descriptor is released even when close reports the file system's last write error.
    if (::close(closing) != 0)
        return fail("close", temporaryName);
    return true;
}

bool ReplacementFile::commit()
{
    // Empty when neither open() nor adopt() succeeded, or when commit already succeeded, so a
    // second commit is refused.
    if (temporaryBase.isEmpty())
        return notOpen();
    // The error of the step that failed stays the one to report.
    if (failed || (isOpen() && !close()))
        return false;
    // Renaming one link of a file over another link of the same file does nothing and leaves
    // both names: an adopted source installed twice is already in place.
    if (isSameFile(directory.get(), temporaryBase, targetName)) {
        // Here the target already is this file, so only the extra name is removed.
        if (::unlinkat(directory.get(), temporaryBase.constData(), 0) != 0)
            return fail("remove", temporaryName);
        temporaryBase.clear();
        temporaryName.clear();
        return true;
    }
    // Both names go through the same directory descriptor, so the target is replaced in one step
    // inside the directory that was opened.
    if (::renameat(directory.get(), temporaryBase.constData(), directory.get(),
                   targetName.constData()) != 0)
        return fail("rename over", targetPath);
    // Clearing the names marks the commit done, so the destructor removes nothing.
    temporaryBase.clear();
    temporaryName.clear();
    return true;
}

bool ReplacementFile::checkDevice()
{
    // This reads the device's own failure flag, so a write error that the caller never checked is
    // still caught.
    if (!temporary.hasFailed())
        return true;
    error = QStringLiteral("write %1: %2").arg(temporaryName, temporary.errorString());
    failed = true;
    return false;
}

bool ReplacementFile::notOpen()
{
    error = QStringLiteral("the replacement of %1 is not open").arg(targetPath);
    return false;
}

bool ReplacementFile::fail(const QString &action, const QString &path)
{
    // errno is read here, so each caller calls fail() straight after the call that failed.
    error = SystemError::describe(action, path, errno);
    failed = true;
    return false;
}

QString ReplacementFile::errorString() const
{
    // A failed write into device() that no step has checked yet is still reported.
    if (error.isEmpty() && temporary.hasFailed())
        return QStringLiteral("write %1: %2").arg(temporaryName, temporary.errorString());
    return error;
}

bool ReplacementFile::isTemporaryName(const QString &fileName)
{
    return TemporaryName::isTemporaryName(fileName);
}
