// One installation run's changes to its install roots as a transaction: each new file is written
// beside its target, flushed and renamed over it; each file that is replaced or removed is kept
// by a backup on its root's file system; each change is in the journal before it is made. The
// commit makes the run final. A failed run is undone from the journal, as the next start undoes
// a run that was killed.
#pragma once

#include "backupstore.h"
#include "installjournal.h"
#include "replacementfile.h"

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

    // One file instruction of a package, prepared but not yet made.
    struct Step
    {
        // Relative to the root, cleaned.
        QString path;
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
    // a temporary name beside it; nothing at the path changes yet. The path's directories are
    // created (and stay, also after a rollback).
    [[nodiscard]] bool prepareReplacement(const QString &root, const QString &path,
                                          const QString &source, mode_t mode, Step &step);
    // Makes the prepared steps of one package in their order: first their new files are
    // flushed, then every file standing at a step's path is backed up and every step journaled
    // with one flush each, then the renames and removals happen. A path where nothing stands
    // needs no backup; a removal of nothing changes nothing. On failure the steps made so far
    // stay, recorded, for rollBack().
    [[nodiscard]] bool apply(const QString &root, std::vector<Step> &steps);

    // The run's commit point: every root flushed, then the journal's commit record; then the
    // backups and the journal go. After a failure here the run counts as committed if its
    // commit record reached the disk, and the next start tidies up.
    [[nodiscard]] bool commit();
    // Undoes every change, last first, and removes backups and journal when all came back.
    // Returns what could not be restored; then backups and journal stay for the next start.
    [[nodiscard]] QList<Failure> rollBack();

    // The failed step's file, where it was to go (a backup's store, a new file's target; empty
    // for other steps), and the system's reason.
    QString failedPath() const { return failedFile; }
    QString failedTarget() const { return failedDestination; }
    // True when the step that failed was a removal. Its file is as it was; its backup, a link to
    // that same file, makes its restore a no-op.
    [[nodiscard]] bool failedToRemove() const { return removalFailed; }
    QString errorString() const { return error; }
    // The backup store's name prefix, so that a package cannot name a path inside one.
    [[nodiscard]] static bool isReservedName(const QString &fileName);

private:
    [[nodiscard]] BackupStore *storeFor(const QString &root);
    [[nodiscard]] bool backUp(BackupStore &store, const QString &root, const Step &step,
                              JournalChange &change);
    [[nodiscard]] bool make(const QString &root, Step &step);
    [[nodiscard]] bool fail(const QString &path, const QString &reason,
                            const QString &destination = QString());

    InstallJournal journal;
    bool begun = false;
    std::map<QString, std::unique_ptr<BackupStore>> stores;
    QString failedFile;
    QString failedDestination;
    bool removalFailed = false;
    QString error;
};
