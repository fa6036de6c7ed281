// Brings an install root back to where a journal says it stood before a run that did not
// finish, or tidies up after one that committed: the recovery at start and the rollback of a
// failed run share it.
#pragma once

#include "journalformat.h"

#include <QList>
#include <QString>
#include <QStringList>

// Use, with the run lock held and every ReplacementFile of the journal's run destroyed:
// JournalRollback(path).run(), then tell the user by outcome().
//
// An uncommitted run is undone last change first: each file that stood at a changed path comes
// back from its backup, byte- and mode-identical. Files the run added where nothing stood, and
// directories it created, stay, as they do after the rollback of a live run; the old version
// does not look for them. Temporary files of any run left in the journal's roots are removed.
// A file that cannot be restored does not stop the others: all are tried, those that fail are
// listed, and the backups and the journal stay for the next start to try again. Only when every
// file is back are the restored files' directories flushed, the backups removed, then the
// journal.
class JournalRollback
{
public:
    enum class Outcome {
        // An uncommitted run was undone; backups and journal are gone.
        RolledBack,
        // The run had committed: its new files stay; backups and journal are gone.
        Finished,
        // Some files could not be restored or tidied (failures()); everything that is still
        // needed stays.
        Incomplete,
        // The journal cannot be read (errorString()); nothing was touched.
        Unreadable,
    };

    struct Failure
    {
        // The absolute path that could not be restored, or the backup directory or journal
        // that could not be removed.
        QString path;
        QString reason;
    };

    explicit JournalRollback(const QString &journalPath);

    [[nodiscard]] Outcome run();

    // What the journal said, as it was read.
    const JournalContents &contents() const { return journal; }
    const QList<Failure> &failures() const { return failed; }
    QString errorString() const { return journal.error; }

private:
    void restoreChanges();
    void removeLeftovers(const QString &root);
    void tidyUp();
    [[nodiscard]] QStringList roots() const;

    QString journalPath;
    JournalContents journal;
    QList<Failure> failed;
    QStringList restoredDirectories;
};
