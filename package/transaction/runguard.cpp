// The run lock and the recovery at start.
#include "runguard.h"

#include "backupstore.h"
#include "installjournal.h"
#include "journalrollback.h"
#include "rootdirectory.h"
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

Outcome RunGuard::recover(const QStringList &installRoots)
{
    recoveryNotes.clear();
    bool undone = false;
    QStringList unrestored;
    QStringList keptJournals;
    for (const QString &journal : InstallJournal::abandoned(directory)) {
        JournalRollback rollback(journal);
        const JournalRollback::Outcome result = rollback.run();
        noteLeftovers(rollback);
        if (!rollback.goneRoots().isEmpty()) {
            Outcome gone = Outcome::failure(Outcome::RootGone, journal);
            gone.files = rollback.goneRoots();
            recoveryNotes.append(gone);
        }
        switch (result) {
        case JournalRollback::Outcome::RolledBack:
            undone = true;
            break;
        case JournalRollback::Outcome::Finished:
        case JournalRollback::Outcome::RootGone:
            break;
        case JournalRollback::Outcome::Incomplete:
            for (const JournalRollback::Failure &failure : rollback.failures())
                unrestored << failure.path;
            keptJournals << journal;
            break;
        case JournalRollback::Outcome::Unreadable:
            unrestored << journal;
            keptJournals << journal;
            break;
        }
    }
    removeOrphanedStores(installRoots);
    if (!unrestored.isEmpty()) {
        Outcome outcome = Outcome::failure(Outcome::InterruptedRunIncomplete,
                                           keptJournals.join(QLatin1Char('\n')));
        outcome.files = unrestored;
        return outcome;
    }
    return undone ? Outcome::failure(Outcome::InterruptedRunUndone) : Outcome();
}

void RunGuard::noteLeftovers(const JournalRollback &rollback)
{
    for (const JournalRollback::Failure &left : rollback.leftovers()) {
        Outcome note = Outcome::failure(Outcome::LeftoverKept, left.path);
        note.reason = left.reason;
        recoveryNotes.append(note);
    }
}

// A store is this user's when this user owns it; another user's runs keep their own journals.
// A root that another updater holds is left alone: the store may be that run's.
void RunGuard::removeOrphanedStores(const QStringList &installRoots)
{
    const QStringList named = namedStores();
    for (const QString &root : installRoots) {
        RootDirectory held(root);
        if (root.isEmpty() || !held.open() || !held.lock())
            continue;
        const QFileInfoList stores = QDir(root).entryInfoList(
            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        for (const QFileInfo &store : stores) {
            if (!BackupStore::isStoreName(store.fileName()) || store.ownerId() != ::geteuid() ||
                named.contains(store.fileName()))
                continue;
            BackupStore orphan(store.absoluteFilePath());
            if (orphan.remove())
                continue;
            Outcome note = Outcome::failure(Outcome::LeftoverKept, orphan.directory());
            note.reason = orphan.errorString();
            recoveryNotes.append(note);
        }
    }
}

// The names of the backup stores of the journals still in the state directory, by the run id
// in each journal's name, so that the store of a journal that cannot be read stays with it.
QStringList RunGuard::namedStores() const
{
    QStringList named;
    const QStringList journals =
        QDir(directory).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden);
    for (const QString &name : journals) {
        const QString runId = name.chopped(int(qstrlen(".journal")));
        named << BackupStore::nameFor(runId);
    }
    return named;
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
