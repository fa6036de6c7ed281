// What must hold before a run may touch anything: it is the only updater of this user running,
// and whatever a killed run left is undone first.
#pragma once

#include "outcome.h"
#include "runlock.h"

class JournalRollback;

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class RunGuard
{
public:
    // stateDirectory keeps the run lock and the journals; it is created when missing.
    explicit RunGuard(const QString &stateDirectory);

    // Takes the run lock without waiting, or finds it taken already by this guard. Success,
    // AlreadyRunning, or StateUnusable with the path and the system's reason.
    [[nodiscard]] Outcome lock();
    // With the lock held: undoes, newest first, every journal that no live run holds, since a
    // later run may have replaced what an earlier one left; then removes from installRoots the
    // backup stores of this user that no journal names any more (what a killed tidy-up or a
    // journal deleted by hand leaves). Success, InterruptedRunUndone, or
    // InterruptedRunIncomplete with the files that could not be restored (or the journal that
    // cannot be read) and the journals that stay with their backups for the next start.
    // What the user should know besides, without being asked, is in notes().
    [[nodiscard]] Outcome recover(const QStringList &installRoots);
    // RootGone for a journal whose roots no longer exist, LeftoverKept for a backup store or
    // journal of a finished run that could not be removed, from the last recover().
    [[nodiscard]] QList<Outcome> notes() const { return recoveryNotes; }
    // With the lock held: removes the download directories ("vupdates-XXXXXX") in
    // temporaryDirectory that killed runs of this user left, all but ownDirectory. Other
    // users' directories and links are not touched.
    void removeAbandonedDownloadDirs(const QString &temporaryDirectory,
                                     const QString &ownDirectory) const;

    QString stateDirectory() const { return directory; }

private:
    void noteLeftovers(const JournalRollback &rollback);
    void removeOrphanedStores(const QStringList &installRoots);
    [[nodiscard]] QStringList namedStores() const;

    QString directory;
    QList<Outcome> recoveryNotes;
    std::unique_ptr<RunLock> runLock;
};
