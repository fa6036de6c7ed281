// What must hold before a run may touch anything: it is the only updater of this user running,
// and whatever a killed run left is undone first.
#pragma once

#include "outcome.h"
#include "runlock.h"

#include <QString>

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
    // later run may have replaced what an earlier one left. Success, InterruptedRunUndone, or
    // InterruptedRunIncomplete with the files that could not be restored (or the journal that
    // cannot be read); their backups and journal stay for the next start.
    [[nodiscard]] Outcome recover() const;
    // With the lock held: removes the download directories ("vupdates-XXXXXX") in
    // temporaryDirectory that killed runs of this user left, all but ownDirectory. Other
    // users' directories and links are not touched.
    void removeAbandonedDownloadDirs(const QString &temporaryDirectory,
                                     const QString &ownDirectory) const;

    QString stateDirectory() const { return directory; }

private:
    QString directory;
    std::unique_ptr<RunLock> runLock;
};
