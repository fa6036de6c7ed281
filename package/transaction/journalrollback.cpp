// Undoes, or tidies up after, the run that a journal describes.
#include "journalrollback.h"

#include "filesync.h"
#include "installjournal.h"
#include "pathguard.h"
#include "replacementfile.h"
#include "systemerror.h"
#include "testseam.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

JournalRollback::JournalRollback(const QString &journalPath)
    : journalPath(journalPath)
{
}

JournalRollback::~JournalRollback() = default;

void JournalRollback::useRoot(RootDirectory &root)
{
    roots[root.path()] = &root;
}

// The roots opened here are released again at the end, so that the next rollback can take them.
JournalRollback::Outcome JournalRollback::run()
{
    const Outcome outcome = undoOrTidy();
    for (const auto &[path, root] : ownRoots)
        roots.erase(path);
    ownRoots.clear();
    stores.clear();
    return outcome;
}

JournalRollback::Outcome JournalRollback::undoOrTidy()
{
    failed.clear();
    leftover.clear();
    gone.clear();
    restoredDirectories.clear();
    journal = InstallJournal::read(journalPath);
    if (!journal.readable)
        return Outcome::Unreadable;
    const bool undone = journal.committed || journal.restored;
    openRoots(undone ? leftover : failed);
    if (!failed.isEmpty())
        return Outcome::Incomplete;
    if (!undone) {
        restoreChanges();
        for (const auto &[path, root] : roots)
            removeLeftovers(path);
        removeCreatedDirectories();
        flushRestoredDirectories();
        if (!failed.isEmpty())
            return Outcome::Incomplete;
        markRestored();
        if (!failed.isEmpty())
            return Outcome::Incomplete;
    }
    tidyUp();
    if (!journal.roots.isEmpty() && roots.empty() && leftover.isEmpty())
        return Outcome::RootGone;
    return journal.committed ? Outcome::Finished : Outcome::RolledBack;
}

// A root that no longer exists has nothing left to undo; one that another updater holds, or
// that cannot be opened, cannot be undone now.
void JournalRollback::openRoots(QList<Failure> &problems)
{
    for (const JournalRoot &recorded : std::as_const(journal.roots)) {
        if (roots.count(recorded.root) || gone.contains(recorded.root))
            continue;
        auto root = std::make_unique<RootDirectory>(recorded.root);
        if (!root->open()) {
            if (errno == ENOENT || errno == ENOTDIR)
                gone.append(recorded.root);
            else
                problems.append({recorded.root, root->errorString()});
            continue;
        }
        if (!root->lock()) {
            problems.append({recorded.root, root->errorString()});
            continue;
        }
        roots[recorded.root] = root.get();
        ownRoots[recorded.root] = std::move(root);
    }
}

RootDirectory *JournalRollback::rootOf(const QString &root)
{
    const auto found = roots.find(root);
    return found == roots.end() ? nullptr : found->second;
}

void JournalRollback::restoreChanges()
{
    for (auto change = journal.changes.crbegin(); change != journal.changes.crend(); ++change) {
        RootDirectory *root = rootOf(change->root);
        if (!root)
            continue;
        if (!undoChange(*root, *change))
            continue;
        TestSeam::reached("restoring");
    }
}

bool JournalRollback::undoChange(RootDirectory &root, const JournalChange &change)
{
    return change.fileStood ? restoreFile(root, change) : removeAddedFile(root, change);
}

// The file's directory is made again if someone removed it since: the old version had it.
bool JournalRollback::restoreFile(RootDirectory &root, const JournalChange &change)
{
    const QString parent = RootDirectory::parentOf(change.path);
    QStringList missing;
    bool ready = root.missingDirectories(parent, missing);
    for (const QString &directory : std::as_const(missing))
        ready = ready && root.makeDirectory(directory);
    const FileDescriptor directory = ready ? root.openDirectory(parent) : FileDescriptor();
    if (!directory.isOpen()) {
        failed.append({change.target(), root.errorString()});
        return false;
    }
    BackupStore &store = storeOf(change.backup);
    if (!store.restore(change.backup, directory.get(), RootDirectory::nameOf(change.path),
                       change.target())) {
        failed.append({change.target(), store.errorString()});
        return false;
    }
    noteDirectory(root, parent);
    return true;
}

// Where nothing stood before the run, nothing may stand after its rollback: a file the old
// version does not know can still be found and used by it (a plug-in, say).
bool JournalRollback::removeAddedFile(RootDirectory &root, const JournalChange &change)
{
    const QString parent = RootDirectory::parentOf(change.path);
    const FileDescriptor directory = root.openDirectory(parent);
    if (!directory.isOpen()) {
        if (errno == ENOENT)
            return true;
        failed.append({change.target(), root.errorString()});
        return false;
    }
    const QByteArray name = QFile::encodeName(RootDirectory::nameOf(change.path));
    if (::unlinkat(directory.get(), name.constData(), 0) != 0 && errno != ENOENT) {
        failed.append({change.target(), SystemError::describe("remove", change.target(), errno)});
        return false;
    }
    noteDirectory(root, parent);
    return true;
}

BackupStore &JournalRollback::storeOf(const QString &backup)
{
    const QString directory = QFileInfo(backup).path();
    std::unique_ptr<BackupStore> &store = stores[directory];
    if (!store)
        store = std::make_unique<BackupStore>(directory);
    return *store;
}

void JournalRollback::noteDirectory(const RootDirectory &root, const QString &relative)
{
    const QString directory = PathGuard::join(root.path(), relative);
    if (!restoredDirectories.contains(directory))
        restoredDirectories.append(directory);
}

// A temporary file in a root belongs to no live run while the run lock is held: it is what a
// killed run was about to install, or a restore that did not finish.
void JournalRollback::removeLeftovers(const QString &root)
{
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!ReplacementFile::isTemporaryName(entries.fileName()))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            failed.append({path, SystemError::describe("remove", path, errno)});
    }
}

// Last first, so that a directory goes before the one that holds it. One that is not empty (a
// file someone else put there) stays, as does one that cannot be reached beneath its root.
void JournalRollback::removeCreatedDirectories()
{
    const QList<JournalDirectory> &created = journal.directories;
    for (auto directory = created.crbegin(); directory != created.crend(); ++directory) {
        RootDirectory *root = rootOf(directory->root);
        if (root && root->removeEmptyDirectory(directory->path))
            noteDirectory(*root, RootDirectory::parentOf(directory->path));
    }
}

// Restored files reach the disk before the backups that could bring them back go. A restored
// file is the backup's own data (a link) or a copy flushed on its own, so only the directories
// that name it need a flush, not the whole file system with whatever else is waiting there.
void JournalRollback::flushRestoredDirectories()
{
    for (const QString &directory : std::as_const(restoredDirectories)) {
        if (!FileSync::directory(directory) && errno != ENOENT) {
            failed.append({directory, SystemError::describe("flush", directory, errno)});
            return;
        }
    }
}

void JournalRollback::markRestored()
{
    if (!InstallJournal::markRestored(journalPath, journal.completeLength)) {
        failed.append({journalPath, SystemError::describe("mark as undone", journalPath, errno)});
        return;
    }
    TestSeam::reached("restored");
}

// The backups go before the journal that names them; whatever cannot go stays with the journal,
// but for the live run's, whose stores the next start finds as orphans.
void JournalRollback::tidyUp()
{
    if (!leftover.isEmpty())
        return;
    for (const JournalRoot &root : std::as_const(journal.roots)) {
        if (!rootOf(root.root))
            continue;
        BackupStore store(root.backupDirectory);
        if (!store.remove())
            leftover.append({root.backupDirectory, store.errorString()});
    }
    if (!leftover.isEmpty() && !liveRun)
        return;
    const QString directory = QFileInfo(journalPath).absolutePath();
    if (::unlink(QFile::encodeName(journalPath).constData()) != 0 ||
        !FileSync::directory(directory))
        leftover.append({journalPath, SystemError::describe("remove", journalPath, errno)});
}
