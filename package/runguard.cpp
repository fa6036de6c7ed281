// The run lock and the recovery at start.
#include "runguard.h"

#include "installjournal.h"
#include "journalrollback.h"
#include "statedirectory.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

RunGuard::RunGuard(const QString &stateDirectory)
    : directory(stateDirectory)
{
}

Outcome RunGuard::lock()
{
    if (runLock && runLock->isLocked())
        return Outcome();
    StateDirectory state(directory);
    if (!state.create()) {
        Outcome outcome = Outcome::failure(Outcome::StateUnusable, state.path());
        outcome.reason = state.errorString();
        return outcome;
    }
    runLock = std::make_unique<RunLock>(RunLock::pathIn(directory));
    if (runLock->tryLock())
        return Outcome();
    if (runLock->heldElsewhere())
        return Outcome::failure(Outcome::AlreadyRunning);
    Outcome outcome = Outcome::failure(Outcome::StateUnusable, RunLock::pathIn(directory));
    outcome.reason = runLock->errorString();
    return outcome;
}

Outcome RunGuard::recover() const
{
    bool undone = false;
    QStringList unrestored;
    for (const QString &journal : InstallJournal::abandoned(directory)) {
        JournalRollback rollback(journal);
        switch (rollback.run()) {
        case JournalRollback::Outcome::RolledBack:
            undone = true;
            break;
        case JournalRollback::Outcome::Finished:
            break;
        case JournalRollback::Outcome::Incomplete:
            for (const JournalRollback::Failure &failure : rollback.failures())
                unrestored << failure.path;
            break;
        case JournalRollback::Outcome::Unreadable:
            unrestored << journal;
            break;
        }
    }
    if (!unrestored.isEmpty()) {
        Outcome outcome = Outcome::failure(Outcome::InterruptedRunIncomplete);
        outcome.files = unrestored;
        return outcome;
    }
    return undone ? Outcome::failure(Outcome::InterruptedRunUndone) : Outcome();
}

// With the run lock held no other run of this user is alive, so every download directory of this
// user's but the running one is a leftover, packages and all.
void RunGuard::removeAbandonedDownloadDirs(const QString &temporaryDirectory,
                                           const QString &ownDirectory) const
{
    const QFileInfoList found =
        QDir(temporaryDirectory)
            .entryInfoList({QStringLiteral("vupdates-??????")}, QDir::Dirs | QDir::Hidden);
    const QString own = QFileInfo(ownDirectory).absoluteFilePath();
    for (const QFileInfo &leftover : found) {
        if (leftover.isSymLink() || leftover.ownerId() != ::geteuid() ||
            leftover.absoluteFilePath() == own)
            continue;
        QDir(leftover.absoluteFilePath()).removeRecursively();
    }
}
