// The backups of one run on one install root's file system.
#include "backupstore.h"

#include "filesync.h"
#include "replacementfile.h"
#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString StorePrefix = QStringLiteral(".vornupdater-backup-");
// Enough tries to find a free temporary name among a directory's leftovers.
constexpr int NameTries = 100;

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

// A name in the style of ReplacementFile's temporary files, so that a recovery removes it too.
QString temporaryNameBeside(const QString &target)
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = ReplacementFile::temporaryPrefix();
    for (int index = 0; index < 6; ++index)
        name += QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
    return QFileInfo(target).absolutePath() + "/" + name;
}

} // namespace

BackupStore::BackupStore(const QString &directory)
    : path(directory)
{
}

QString BackupStore::directoryFor(const QString &installRoot, const QString &runId)
{
    return QDir::cleanPath(installRoot + "/" + StorePrefix + runId);
}

bool BackupStore::create()
{
    if (::mkdir(encoded(path).constData(), S_IRWXU) != 0)
        return fail("create the backup directory", path);
    return true;
}

bool BackupStore::take(const QString &file, QString &backupPath)
{
    struct stat status;
    if (::lstat(encoded(file).constData(), &status) != 0)
        return fail("back up", file);
    for (;;) {
        const QString backup = path + "/" + QString::number(nextNumber++);
        if (::link(encoded(file).constData(), encoded(backup).constData()) == 0) {
            ++linked;
            backupPath = backup;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (!linkImpossible(errno))
            return fail("link a backup of", file);
        if (!copyFlushed(file, backup, status, "back up " + file))
            return false;
        ++copied;
        backupPath = backup;
        return true;
    }
}

// The fallback where no link can be made: a copy of the regular file from (whose status is
// given) that is complete and on the disk before it replaces whatever stands at to.
bool BackupStore::copyFlushed(const QString &from, const QString &to, const struct stat &status,
                              const QString &action)
{
    if (!S_ISREG(status.st_mode)) {
        error = action + ": no link can be made, and only a regular file can be copied";
        return false;
    }
    ReplacementFile copy(to);
    if (copy.open() && copy.copyFrom(from) && copy.setMode(status.st_mode) && copy.sync() &&
        copy.commit())
        return true;
    error = action + ": " + copy.errorString();
    return false;
}

bool BackupStore::sync()
{
    if (!FileSync::directory(path))
        return fail("flush the backup directory", path);
    return true;
}

bool BackupStore::restore(const QString &backup, const QString &target)
{
    struct stat kept;
    if (::lstat(encoded(backup).constData(), &kept) != 0)
        return fail("find the backup", backup);
    struct stat current;
    if (::lstat(encoded(target).constData(), &current) == 0 && current.st_dev == kept.st_dev &&
        current.st_ino == kept.st_ino)
        return true;
    const QString directory = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(directory)) {
        error = QStringLiteral("restore %1: cannot create its directory").arg(target);
        return false;
    }
    QString temporary;
    if (linkBeside(backup, target, temporary)) {
        if (::rename(encoded(temporary).constData(), encoded(target).constData()) == 0)
            return true;
        const int reason = errno;
        ::unlink(encoded(temporary).constData());
        error = SystemError::describe("restore", target, reason);
        return false;
    }
    if (!linkImpossible(errno))
        return fail("restore", target);
    return copyFlushed(backup, target, kept, "restore " + target);
}

// Links backup to a free temporary name beside target. False with errno from link(2).
bool BackupStore::linkBeside(const QString &backup, const QString &target, QString &temporary)
{
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        temporary = temporaryNameBeside(target);
        if (::link(encoded(backup).constData(), encoded(temporary).constData()) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool BackupStore::remove()
{
    const QDir store(path);
    if (!store.exists())
        return true;
    const QStringList names =
        store.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString backup = path + "/" + name;
        if (::unlink(encoded(backup).constData()) != 0)
            return fail("remove the backup", backup);
    }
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
