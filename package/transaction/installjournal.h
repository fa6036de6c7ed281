// The write-ahead journal of one installation run: each change is on the disk before it is
// made, so that the next start can undo a run that was killed, or finish one that committed.
#pragma once

#include "filedescriptor.h"
#include "journalformat.h"

#include <QList>
#include <QString>
#include <QStringList>

// Use, with the run lock held: create(); recordRoot() before the first temporary file or backup
// in a root; per change, take its backup, then recordChange() (or recordChanges() for a batch,
// one flush), then make the change; at the end, flush the roots, commit(), remove the backups,
// remove(). A failed record means the change must not be made.
//
// The live run holds an flock on its journal as long as the object exists; the kernel drops it
// when the process dies, however it dies, which is how abandoned() tells a dead run's journal.
class InstallJournal
{
public:
    explicit InstallJournal(const QString &directory);
    // Closes the journal, releasing its lock; the file stays.
    ~InstallJournal();
    InstallJournal(const InstallJournal &) = delete;
    InstallJournal &operator=(const InstallJournal &) = delete;

    // Creates "<run id>.journal" in the directory, which must exist, locks it, and writes and
    // flushes the run record and the directory.
    [[nodiscard]] bool create();
    // Each record is appended and flushed (fdatasync) before the call returns. A record that
    // cannot be written completely is cut off again; if even that fails, the journal takes no
    // more records.
    [[nodiscard]] bool recordRoot(const JournalRoot &root);
    [[nodiscard]] bool recordDirectories(const QList<JournalDirectory> &directories);
    [[nodiscard]] bool recordChange(const JournalChange &change);
    [[nodiscard]] bool recordChanges(const QList<JournalChange> &changes);
    // The run's commit point: everything it installed must be on the disk before this.
    [[nodiscard]] bool commit();
    // Removes the journal, after the backups, and flushes its directory.
    [[nodiscard]] bool remove();

    QString path() const { return filePath; }
    QString runId() const { return run.id; }
    QString errorString() const { return error; }

    // The journal at path; unreadable (with the reason) when the file cannot be read.
    [[nodiscard]] static JournalContents read(const QString &path);
    // Appends the record that a rollback is complete to the journal at path, whose complete
    // lines end at completeLength (a torn line after them is cut off first), and flushes it.
    // False with errno set.
    [[nodiscard]] static bool markRestored(const QString &path, qint64 completeLength);
    // The journals in directory that no live run holds, newest first: a killed run's, or a
    // finished run's that could not be removed. Only meaningful with the run lock held, so
    // that no run is starting at the same time.
    [[nodiscard]] static QStringList abandoned(const QString &directory);

private:
    [[nodiscard]] bool append(const QByteArray &records);
    [[nodiscard]] bool fail(const QString &action);

    QString directory;
    QString filePath;
    JournalRun run;
    FileDescriptor file;
    qint64 written = 0;
    bool broken = false;
    QString error;
};
