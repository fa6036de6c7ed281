// The backups of one run on one install root's file system.
#include "backupstore.h"

#include "filesync.h"
#include "packagefilenames.h"
#include "pathguard.h"
#include "replacementfile.h"
#include "systemerror.h"
#include "temporaryname.h"
#include "testseam.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QString StorePrefix =
    QString::fromLatin1(PackageFileNames::UpdaterPrefix) + QStringLiteral("backup-");
constexpr size_t CompareBufferSize = 64 * 1024;

// Errors of link(2) after which a copy can still keep the file: another file system, one that
// has no hard links, or a file with the most links it may have. Anything else (no space, no
// permission to write the store) would fail the copy too.
bool linkImpossible(int error)
{
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP ||
           error == ENOSYS;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

FileDescriptor openDirectoryOf(const QString &path)
{
    return FileDescriptor(::open(encoded(QFileInfo(path).absolutePath()).constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool readFully(int fd, char *buffer, size_t size, ssize_t &count)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += size_t(got);
    }
    count = ssize_t(done);
    return true;
}

bool sameContent(int one, int other)
{
    std::vector<char> first(CompareBufferSize);
    std::vector<char> second(CompareBufferSize);
    for (;;) {
        ssize_t firstCount = 0;
        ssize_t secondCount = 0;
        if (!readFully(one, first.data(), first.size(), firstCount) ||
            !readFully(other, second.data(), second.size(), secondCount) ||
            firstCount != secondCount ||
            std::memcmp(first.data(), second.data(), size_t(firstCount)) != 0)
            return false;
        if (firstCount == 0)
            return true;
    }
}

} // namespace

BackupStore::BackupStore(const QString &directory)
    : path(directory)
{
}

QString BackupStore::directoryFor(const QString &installRoot, const QString &runId)
{
    return PathGuard::join(installRoot, nameFor(runId));
}

QString BackupStore::nameFor(const QString &runId)
{
    return StorePrefix + runId;
}

bool BackupStore::isStoreName(const QString &fileName)
{
    return fileName.startsWith(StorePrefix) && fileName.size() > StorePrefix.size();
}

bool BackupStore::create()
{
    if (::mkdir(encoded(path).constData(), S_IRWXU) != 0)
        return fail("create the backup directory", path);
    return open();
}

// The store is opened without following a link, so that its name cannot lead elsewhere.
bool BackupStore::open()
{
    if (store.isOpen())
        return true;
    store = FileDescriptor(
        ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return store.isOpen() || fail("open the backup directory", path);
}

bool BackupStore::take(const QString &file, QString &backupPath)
{
    const FileDescriptor directory = openDirectoryOf(file);
    if (!directory.isOpen())
        return fail("back up", file);
    return take(directory.get(), QFileInfo(file).fileName(), file, backupPath);
}

bool BackupStore::take(int directory, const QString &name, const QString &file, QString &backupPath)
{
    const QByteArray fileName = encoded(name);
    struct stat status;
    if (::fstatat(directory, fileName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return fail("back up", file);
    if (!open())
        return false;
    for (;;) {
        const QString number = QString::number(nextNumber++);
        const QString backup = PathGuard::join(path, number);
        if (::linkat(directory, fileName.constData(), store.get(), encoded(number).constData(),
                     0) == 0) {
            ++linked;
            backupPath = backup;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (!linkImpossible(errno))
            return fail("link a backup of", file);
        if (!copyFlushed({directory, name, file}, {store.get(), number, backup}, status,
                         "back up " + file))
            return false;
        ++copied;
        backupPath = backup;
        return true;
    }
}

// The fallback where no link can be made: a copy of the regular file from (whose status is
// given) that is complete and on the disk before it replaces whatever stands at to.
bool BackupStore::copyFlushed(const Place &from, const Place &to, const struct stat &status,
                              const QString &action)
{
    if (!S_ISREG(status.st_mode)) {
        error = action + ": no link can be made, and only a regular file can be copied";
        return false;
    }
    const FileDescriptor input(::openat(from.directory, encoded(from.name).constData(),
                                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input.isOpen())
        return fail("open", from.path);
    ReplacementFile copy(to.directory, to.name, to.path);
    if (copy.open() && copy.copyFromDescriptor(input.get(), from.path) &&
        copy.setMode(status.st_mode) && copy.sync() && copy.commit())
        return true;
    error = action + ": " + copy.errorString();
    return false;
}

bool BackupStore::sync()
{
    if (!open())
        return false;
    if (!FileSync::file(store.get()))
        return fail("flush the backup directory", path);
    return true;
}

bool BackupStore::restore(const QString &backup, const QString &target)
{
    struct stat kept;
    if (!open() || !find(backup, kept))
        return false;
    const QString directory = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(directory)) {
        error = QStringLiteral("restore %1: cannot create its directory").arg(target);
        return false;
    }
    const FileDescriptor opened = openDirectoryOf(target);
    if (!opened.isOpen())
        return fail("restore", target);
    return restore(backup, opened.get(), QFileInfo(target).fileName(), target);
}

bool BackupStore::restore(const QString &backup, int directory, const QString &name,
                          const QString &target)
{
    struct stat kept;
    if (!open() || !find(backup, kept))
        return false;
    const Place from{store.get(), QFileInfo(backup).fileName(), backup};
    const Place to{directory, name, target};
    if (alreadyBack(from, to, kept))
        return true;
    QString temporary;
    if (linkBeside(from, to, temporary)) {
        if (::renameat(directory, encoded(temporary).constData(), directory,
                       encoded(name).constData()) == 0)
            return true;
        const int reason = errno;
        ::unlinkat(directory, encoded(temporary).constData(), 0);
        error = SystemError::describe("restore", target, reason);
        return false;
    }
    if (!linkImpossible(errno))
        return fail("restore", target);
    return copyFlushed(from, to, kept, "restore " + target);
}

bool BackupStore::find(const QString &backup, struct stat &status)
{
    const QByteArray name = encoded(QFileInfo(backup).fileName());
    if (::fstatat(store.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return fail("find the backup", backup);
    return true;
}

// A target that is still the backed-up file, or holds the same bytes with the same mode (the
// file the failed step could not remove, whose backup is a copy), needs nothing done: touching
// it could only fail where nothing is to be restored.
bool BackupStore::alreadyBack(const Place &backup, const Place &target, const struct stat &kept)
{
    struct stat current;
    if (::fstatat(target.directory, encoded(target.name).constData(), &current,
                  AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (current.st_dev == kept.st_dev && current.st_ino == kept.st_ino)
        return true;
    if (!S_ISREG(current.st_mode) || !S_ISREG(kept.st_mode) || current.st_mode != kept.st_mode ||
        current.st_size != kept.st_size)
        return false;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    const FileDescriptor one(::openat(backup.directory, encoded(backup.name).constData(), flags));
    const FileDescriptor other(::openat(target.directory, encoded(target.name).constData(), flags));
    return one.isOpen() && other.isOpen() && sameContent(one.get(), other.get());
}

// Links the backup to a free temporary name beside the target. False with errno from linkat.
bool BackupStore::linkBeside(const Place &backup, const Place &target, QString &temporary)
{
    const QByteArray backupName = encoded(backup.name);
    return TemporaryName::createFree(
        [&](const QByteArray &name) {
            return ::linkat(backup.directory, backupName.constData(), target.directory,
                            name.constData(), 0) == 0;
        },
        temporary);
}

bool BackupStore::remove()
{
    const QDir directory(path);
    if (!directory.exists())
        return true;
    if (TestSeam::fails("removing-backups")) {
        errno = EBUSY;
        return fail("remove the backup directory", path);
    }
    if (!open())
        return false;
    const QStringList names =
        directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (::unlinkat(store.get(), encoded(name).constData(), 0) != 0)
            return fail("remove the backup", PathGuard::join(path, name));
        TestSeam::reached("tidying");
    }
    (void)store.close();
    if (::rmdir(encoded(path).constData()) != 0)
        return fail("remove the backup directory", path);
    if (!FileSync::directory(QFileInfo(path).absolutePath()))
        return fail("flush the directory of", path);
    return true;
}

bool BackupStore::fail(const QString &action, const QString &subject)
{
    error = SystemError::describe(action, subject, errno);
    return false;
}
