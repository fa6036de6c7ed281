// Undoes, or tidies up after, the run that a journal describes.
#include "journalrollback.h"

#include "backupstore.h"
#include "filesync.h"
#include "installjournal.h"
#include "replacementfile.h"
#include "systemerror.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

JournalRollback::JournalRollback(const QString &journalPath)
    : journalPath(journalPath)
{
}

JournalRollback::Outcome JournalRollback::run()
{
    failed.clear();
    restoredDirectories.clear();
    journal = InstallJournal::read(journalPath);
    if (!journal.readable)
        return Outcome::Unreadable;
    if (!journal.committed) {
        restoreChanges();
        for (const QString &root : roots())
            removeLeftovers(root);
    }
    if (failed.isEmpty())
        tidyUp();
    if (!failed.isEmpty())
        return Outcome::Incomplete;
    return journal.committed ? Outcome::Finished : Outcome::RolledBack;
}

void JournalRollback::restoreChanges()
{
    for (auto change = journal.changes.crbegin(); change != journal.changes.crend(); ++change) {
        if (!change->fileStood)
            continue;
        BackupStore store(QFileInfo(change->backup).absolutePath());
        if (!store.restore(change->backup, change->target())) {
            failed.append({change->target(), store.errorString()});
            continue;
        }
        const QString directory = QFileInfo(change->target()).absolutePath();
        if (!restoredDirectories.contains(directory))
            restoredDirectories.append(directory);
    }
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

// Restored files reach the disk before the backups that could bring them back go, and the
// backups go before the journal that names them. A restored file is the backup's own data (a
// link) or a copy flushed on its own, so only the directories that name it need a flush, not
// the whole file system with whatever else is waiting to be written there.
void JournalRollback::tidyUp()
{
    for (const QString &directory : std::as_const(restoredDirectories)) {
        if (!FileSync::directory(directory)) {
            failed.append({directory, SystemError::describe("flush", directory, errno)});
            return;
        }
    }
    for (const JournalRoot &root : std::as_const(journal.roots)) {
        BackupStore store(root.backupDirectory);
        if (!store.remove()) {
            failed.append({root.backupDirectory, store.errorString()});
            return;
        }
    }
    const QString directory = QFileInfo(journalPath).absolutePath();
    if (::unlink(QFile::encodeName(journalPath).constData()) != 0 ||
        !FileSync::directory(directory))
        failed.append({journalPath, SystemError::describe("remove", journalPath, errno)});
}

QStringList JournalRollback::roots() const
{
    QStringList distinct;
    for (const JournalRoot &root : journal.roots) {
        if (!distinct.contains(root.root))
            distinct.append(root.root);
    }
    return distinct;
}
