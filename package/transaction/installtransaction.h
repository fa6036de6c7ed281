// One installation run's changes to its install roots as a transaction: each new file is written
// beside its target, flushed and renamed over it; each file that is replaced or removed is kept
// by a backup on its root's file system; each change is in the journal before it is made. The
// commit makes the run final. A failed run is undone from the journal, as the next start undoes
// a run that was killed.
#pragma once

#include "backupstore.h"
#include "installjournal.h"
#include "replacementfile.h"
#include "rootdirectory.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

class InstallTransaction
{
public:
    struct Failure
    {
        QString path;
        QString reason;
    };

    // Why a step failed, where a caller words it otherwise than by its system error.
    enum class FailureKind {
        Other,
        // A removal: its file is as it was; its backup, a link to that same file or a copy of
        // it, makes its restore a no-op.
        Removal,
        // The path leads out of its root through a symbolic link.
        LeavesRoot,
        // Another updater holds the root.
        RootBusy,
    };

    // One file instruction of a package, prepared but not yet made.
    struct Step
    {
        // Relative to the root, cleaned.
        QString path;
        // The root and path joined, as messages and backups name the file.
        QString target;
        // The directory that holds the path, opened beneath the root; not open for a removal
        // whose directory does not exist.
        FileDescriptor directory;
        // Null for a removal.
        std::unique_ptr<ReplacementFile> replacement;
    };

    // The journal goes into stateDirectory, which must exist; the run lock must be held.
    explicit InstallTransaction(const QString &stateDirectory);
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction &) = delete;
    InstallTransaction &operator=(const InstallTransaction &) = delete;

    [[nodiscard]] bool begin();

    // Writes the new version of root/path from source, complete and with the given mode, under
    // a temporary name beside it; nothing at the path changes yet. The path's missing
    // directories are journaled, then created; a rollback removes them again. The first use of a
    // root opens and locks it for the run.
    [[nodiscard]] bool prepareReplacement(const QString &root, const QString &path,
                                          const QString &source, mode_t mode, Step &step);
    // Prepares the removal of root/path. A path whose directory does not exist has nothing to
    // remove.
    [[nodiscard]] bool prepareRemoval(const QString &root, const QString &path, Step &step);
    // Makes the prepared steps of one package in their order: first their new files are
    // flushed, then every file standing at a step's path is backed up and every step journaled
    // with one flush each, then the renames and removals happen. A path where nothing stands
    // needs no backup; a removal of nothing changes nothing. On failure the steps made so far
    // stay, recorded, for rollBack().
    [[nodiscard]] bool apply(const QString &root, std::vector<Step> &steps);

    // The run's commit point: every root flushed, then the journal's commit record. False only
    // when the commit record did not reach the disk; then the run is to be rolled back. After
    // it, the run is installed: the backups and the journal go, and what cannot go is listed in
    // leftovers() and kept for the next start to tidy.
    [[nodiscard]] bool commit();
    [[nodiscard]] QList<Failure> leftovers() const { return left; }
    // Undoes every change, last first, and removes backups and journal when all came back.
    // Returns what could not be restored; then backups and journal stay for the next start.
    [[nodiscard]] QList<Failure> rollBack();

    // The failed step's file, where it was to go (a backup's store, a new file's target; empty
    // for other steps), and the system's reason.
    QString failedPath() const { return failedFile; }
    QString failedTarget() const { return failedDestination; }
    [[nodiscard]] FailureKind failureKind() const { return failedKind; }
    QString errorString() const { return error; }

private:
    // A root in use by the run: held open and locked, with the run's backups in it.
    struct Root
    {
        explicit Root(const QString &path, const QString &runId);

        RootDirectory directory;
        BackupStore store;
    };

    [[nodiscard]] Root *rootFor(const QString &root);
    [[nodiscard]] bool makeDirectories(Root &root, const QString &relative);
    [[nodiscard]] bool openDirectory(Root &root, const QString &relative, FileDescriptor &opened);
    [[nodiscard]] bool backUp(Root &root, const Step &step, JournalChange &change);
    [[nodiscard]] bool make(Step &step);
    void tidyUp();
    [[nodiscard]] bool failInRoot(const RootDirectory &root);
    [[nodiscard]] bool fail(const QString &path, const QString &reason,
                            const QString &destination = QString(),
                            FailureKind kind = FailureKind::Other);

    InstallJournal journal;
    bool begun = false;
    std::map<QString, std::unique_ptr<Root>> roots;
    QString failedFile;
    QString failedDestination;
    FailureKind failedKind = FailureKind::Other;
    QString error;
    QList<Failure> left;
};
