// An install root held open, with every path resolved beneath it.
#include "rootdirectory.h"

#include "pathguard.h"
#include "systemerror.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every directory is opened read-only, must be a directory, and is not inherited across exec.
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Cleared at the first ENOSYS, so that an old kernel costs one failed call per process.
std::atomic<bool> haveOpenat2{true};

// An empty relative path means the root itself, opened as "." relative to the root's descriptor.
QByteArray encoded(const QString &relative)
{
    return relative.isEmpty() ? QByteArray(".") : QFile::encodeName(relative);
}

} // namespace

RootDirectory::RootDirectory(const QString &path)
    : rootPath(path)
{
}

bool RootDirectory::open()
{
    // Only the root is opened by its path. Every later lookup starts from this descriptor.
    root = FileDescriptor(::open(QFile::encodeName(rootPath).constData(), DirectoryFlags));
    if (!root.isOpen())
        return fail("open the install root", QString());
    return true;
}

bool RootDirectory::lock()
{
    busy = false;
    // A non-blocking exclusive flock on the root's descriptor. EWOULDBLOCK means another holder
    // has it, and busy marks that case apart from other errors.
    if (::flock(root.get(), LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return fail("lock", QString());
    busy = true;
    error = QStringLiteral("another updater is changing %1").arg(rootPath);
    return false;
}

FileDescriptor RootDirectory::openDirectory(const QString &relative)
{
    FileDescriptor directory(openBeneath(relative));
    if (!directory.isOpen())
        (void)fail("open the directory", relative);
    return directory;
}

int RootDirectory::openBeneath(const QString &relative) const
{
    if (haveOpenat2) {
        struct open_how how = {};
        how.flags = DirectoryFlags;
        // RESOLVE_BENEATH makes any step that would leave the root fail with EXDEV, whether
        // through "..", an absolute path or a link. RESOLVE_NO_MAGICLINKS also refuses
        // procfs-style links.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd =
            ::syscall(SYS_openat2, root.get(), encoded(relative).constData(), &how, sizeof how);
        // Any result other than ENOSYS, a descriptor or a real error, is final. Only a kernel
        // without openat2 falls back to the stepwise walk.
        if (fd >= 0 || errno != ENOSYS)
            return int(fd);
        haveOpenat2 = false;
    }
    return openStepwise(relative);
}

// One directory at a time, none of them a link: what stays of RESOLVE_BENEATH without openat2.
int RootDirectory::openStepwise(const QString &relative) const
{
    // An empty path gives a duplicate of the root, as "." would with openat2.
    if (relative.isEmpty())
        return ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0);
    FileDescriptor current(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    for (const QString &part : relative.split('/')) {
        const QByteArray name = QFile::encodeName(part);
        FileDescriptor next;
        if (current.isOpen())
            next = FileDescriptor(
                ::openat(current.get(), name.constData(), DirectoryFlags | O_NOFOLLOW));
        if (!next.isOpen()) {
            // errno is saved because fstatat may change it. A part that is a symbolic link fails
            // the O_NOFOLLOW open and is reported as EXDEV, the code openat2 gives, so fail()
            // words both cases alike.
            const int reason = errno;
            struct stat status;
            const bool isLink =
                ::fstatat(current.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode);
            errno = isLink ? EXDEV : reason;
            return -1;
        }
        current = std::move(next);
    }
    // The caller owns the returned descriptor.
    return current.release();
}

// Lists the missing directories from the top down, so that makeDirectory can create each one in
// turn. For "a/b/c" where only "a" exists, the result is "a/b", then "a/b/c". Once one part is
// missing, the deeper ones are added without being tried. Any error other than ENOENT gives false.
bool RootDirectory::missingDirectories(const QString &relative, QStringList &missing)
{
    missing.clear();
    if (openDirectory(relative).isOpen())
        return true;
    if (errno != ENOENT)
        return false;
    const QStringList parts = relative.split('/');
    for (qsizetype count = 1; count <= parts.size(); ++count) {
        const QString way = parts.first(count).join('/');
        if (!missing.isEmpty() || !openDirectory(way).isOpen()) {
            if (missing.isEmpty() && errno != ENOENT)
                return false;
            missing.append(way);
        }
    }
    return true;
}

bool RootDirectory::makeDirectory(const QString &relative)
{
    const FileDescriptor parent = openDirectory(parentOf(relative));
    if (!parent.isOpen())
        return false;
    const QByteArray name = QFile::encodeName(nameOf(relative));
    // A name that already exists counts as made.
    if (::mkdirat(parent.get(), name.constData(), 0755) == 0 || errno == EEXIST)
        return true;
    return fail("create the directory", relative);
}

bool RootDirectory::removeEmptyDirectory(const QString &relative)
{
    // openBeneath is used directly, so a parent that is gone returns true without recording an
    // error. A directory that is not empty fails with its error recorded.
    const FileDescriptor parent(openBeneath(parentOf(relative)));
    if (!parent.isOpen())
        return errno == ENOENT || fail("open the directory", parentOf(relative));
    const QByteArray name = QFile::encodeName(nameOf(relative));
    if (::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    return fail("remove the directory", relative);
}

QString RootDirectory::parentOf(const QString &relative)
{
    // "a/b/c" gives "a/b", and "c" gives the empty path, which means the root.
    const qsizetype slash = relative.lastIndexOf('/');
    return slash < 0 ? QString() : relative.left(slash);
}

QString RootDirectory::nameOf(const QString &relative)
{
    // With no slash, lastIndexOf gives -1 and the whole string is the name.
    return relative.mid(relative.lastIndexOf('/') + 1);
}

bool RootDirectory::fail(const QString &action, const QString &relative)
{
    // errno is saved before join and describe can change it, and it is put back at the end for
    // callers that test it after a failure. EXDEV and ELOOP are reported as a link leading out of
    // the root.
    const int reason = errno;
    const QString path = PathGuard::join(rootPath, relative);
    if (reason == EXDEV || reason == ELOOP)
        error = QStringLiteral("%1 leads out of %2 through a symbolic link").arg(path, rootPath);
    else
        error = SystemError::describe(action, path, reason);
    errno = reason;
    return false;
}
