// Brings an install root back to where a journal says it stood before a run that did not
// finish, or tidies up after one that committed: the recovery at start and the rollback of a
// failed run share it.
#pragma once

#include "backupstore.h"
#include "journalformat.h"
#include "rootdirectory.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// Use, with the run lock held and every ReplacementFile of the journal's run destroyed:
// JournalRollback(path).run(), then tell the user by outcome().
//
// An uncommitted run is undone last change first: each file that stood at a changed path comes
// back from its backup, byte- and mode-identical, and each file the run added where nothing
// stood goes; then the directories the run created go, last first, where they are empty (one
// that holds someone else's file stays). Temporary files of any run left in the journal's roots
// are removed. Every path is reached beneath its root's descriptor. A file that cannot be
// restored does not stop the others: all are tried, those that fail are listed, and the backups
// and the journal stay for the next start to try again.
//
// The end is ordered so that a rollback cut short at any moment can be finished by the next
// one: the restored files' directories are flushed, the journal is marked restored, then the
// backups go, then the journal. A journal marked restored or committed only needs that tidying,
// and a failure to tidy is no failure of the rollback: what is left is listed in leftovers(),
// the journal stays, and the next start tidies again.
class JournalRollback
{
public:
    enum class Outcome {
        // An uncommitted run was undone.
        RolledBack,
        // The run had committed: its new files stay.
        Finished,
        // Some files could not be restored (failures()); everything that is still needed stays.
        Incomplete,
        // The journal cannot be read (errorString()); nothing was touched.
        Unreadable,
        // Every root of the run is gone (moved or deleted): nothing was there to undo, and the
        // journal was removed.
        RootGone,
    };

    struct Failure
    {
        // The absolute path that could not be restored, or the backup directory or journal
        // that could not be removed.
        QString path;
        QString reason;
    };

    explicit JournalRollback(const QString &journalPath);
    ~JournalRollback();

    // A root that the caller holds open and locked for its own run, which this rollback is
    // the end of; any other root is opened and locked here.
    void useRoot(RootDirectory &root);

    // The rollback of the live run, whose end the user is told: a backup store that cannot be
    // removed stays for the next start's sweep of orphaned stores, and the journal goes all the
    // same, so that the next start does not report the run as interrupted.
    void endsLiveRun() { liveRun = true; }

    [[nodiscard]] Outcome run();

    // What the journal said, as it was read.
    const JournalContents &contents() const { return journal; }
    const QList<Failure> &failures() const { return failed; }
    // What could not be tidied away after the run was undone or committed.
    const QList<Failure> &leftovers() const { return leftover; }
    // The journal's roots that no longer exist.
    const QStringList &goneRoots() const { return gone; }
    QString errorString() const { return journal.error; }

private:
    [[nodiscard]] Outcome undoOrTidy();
    void openRoots(QList<Failure> &problems);
    void restoreChanges();
    [[nodiscard]] bool undoChange(RootDirectory &root, const JournalChange &change);
    [[nodiscard]] bool restoreFile(RootDirectory &root, const JournalChange &change);
    [[nodiscard]] bool removeAddedFile(RootDirectory &root, const JournalChange &change);
    void removeLeftovers(const QString &root);
    void removeCreatedDirectories();
    void flushRestoredDirectories();
    void markRestored();
    void tidyUp();
    [[nodiscard]] RootDirectory *rootOf(const QString &root);
    [[nodiscard]] BackupStore &storeOf(const QString &backup);
    void noteDirectory(const RootDirectory &root, const QString &relative);

    QString journalPath;
    bool liveRun = false;
    JournalContents journal;
    QList<Failure> failed;
    QList<Failure> leftover;
    QStringList gone;
    QStringList restoredDirectories;
    std::map<QString, RootDirectory *> roots;
    std::map<QString, std::unique_ptr<RootDirectory>> ownRoots;
    std::map<QString, std::unique_ptr<BackupStore>> stores;
};
