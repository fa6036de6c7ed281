// An installation run as a transaction on its install roots.
#include "installtransaction.h"

#include "filesync.h"
#include "journalrollback.h"
#include "pathguard.h"
#include "systemerror.h"
#include "testseam.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

InstallTransaction::Root::Root(const QString &path, const QString &runId)
    : directory(path)
    , store(BackupStore::directoryFor(path, runId))
{
}

InstallTransaction::InstallTransaction(const QString &stateDirectory)
    : journal(stateDirectory)
{
}

InstallTransaction::~InstallTransaction() = default;

bool InstallTransaction::begin()
{
    if (!journal.create())
        return fail(journal.path(), journal.errorString());
    begun = true;
    return true;
}

// The root is locked before the journal names it, so that a rollback never finds its own root
// held by someone else; and journaled before its first temporary file or backup, so that the
// next start knows where to look for what a killed run left there.
InstallTransaction::Root *InstallTransaction::rootFor(const QString &root)
{
    const auto known = roots.find(root);
    if (known != roots.end())
        return known->second.get();
    // A plug-in root may come with its first package; if it cannot, open() says why.
    QDir().mkpath(root);
    auto state = std::make_unique<Root>(root, journal.runId());
    if (!state->directory.open()) {
        (void)fail(root, state->directory.errorString());
        return nullptr;
    }
    if (!state->directory.lock()) {
        (void)fail(root, state->directory.errorString(), QString(),
                   state->directory.isBusy() ? FailureKind::RootBusy : FailureKind::Other);
        return nullptr;
    }
    if (!journal.recordRoot({root, state->store.directory()})) {
        (void)fail(root, journal.errorString());
        return nullptr;
    }
    if (!state->store.create()) {
        (void)fail(state->store.directory(), state->store.errorString());
        return nullptr;
    }
    return roots.emplace(root, std::move(state)).first->second.get();
}

bool InstallTransaction::prepareReplacement(const QString &root, const QString &path,
                                            const QString &source, mode_t mode, Step &step)
{
    Root *state = rootFor(root);
    if (!state)
        return false;
    const QString target = PathGuard::join(root, path);
    const QString parent = RootDirectory::parentOf(path);
    FileDescriptor directory;
    if (!makeDirectories(*state, parent) || !openDirectory(*state, parent, directory))
        return false;
    // The extracted file itself becomes the new version where it lies on the root's file
    // system; elsewhere it is copied.
    auto replacement =
        std::make_unique<ReplacementFile>(directory.get(), RootDirectory::nameOf(path), target);
    const bool ready =
        replacement->adopt(source) || (replacement->open() && replacement->copyFrom(source));
    if (!ready || !replacement->setMode(mode) || !replacement->close())
        return fail(target, replacement->errorString());
    step.path = path;
    step.target = target;
    step.directory = std::move(directory);
    step.replacement = std::move(replacement);
    return true;
}

bool InstallTransaction::prepareRemoval(const QString &root, const QString &path, Step &step)
{
    Root *state = rootFor(root);
    if (!state)
        return false;
    step.path = path;
    step.target = PathGuard::join(root, path);
    step.replacement.reset();
    step.directory = state->directory.openDirectory(RootDirectory::parentOf(path));
    return step.directory.isOpen() || errno == ENOENT || failInRoot(state->directory);
}

// The directories that will hold a new file are in the journal before they exist, so that a
// rollback can take away those that the old version did not have.
bool InstallTransaction::makeDirectories(Root &root, const QString &relative)
{
    QStringList missing;
    if (!root.directory.missingDirectories(relative, missing))
        return failInRoot(root.directory);
    if (missing.isEmpty())
        return true;
    QList<JournalDirectory> records;
    for (const QString &directory : std::as_const(missing))
        records.append({root.directory.path(), directory});
    if (!journal.recordDirectories(records))
        return fail(journal.path(), journal.errorString());
    for (const QString &directory : std::as_const(missing)) {
        if (!root.directory.makeDirectory(directory))
            return failInRoot(root.directory);
    }
    return true;
}

bool InstallTransaction::openDirectory(Root &root, const QString &relative, FileDescriptor &opened)
{
    opened = root.directory.openDirectory(relative);
    return opened.isOpen() || failInRoot(root.directory);
}

bool InstallTransaction::apply(const QString &root, std::vector<Step> &steps)
{
    if (steps.empty())
        return true;
    Root *state = rootFor(root);
    if (!state)
        return false;
    // One flush for every new file of the package, before any of them can take a path's place.
    if (!FileSync::fileSystem(root))
        return fail(root, SystemError::describe("flush", root, errno));
    QList<JournalChange> changes;
    for (const Step &step : steps) {
        JournalChange change;
        if (!backUp(*state, step, change))
            return false;
        changes.append(change);
    }
    if (!state->store.sync())
        return fail(state->store.directory(), state->store.errorString());
    if (!journal.recordChanges(changes))
        return fail(journal.path(), journal.errorString());
    for (Step &step : steps) {
        if (!make(step))
            return false;
        TestSeam::reached("changed");
    }
    return true;
}

// A backup per step, even when an earlier step backed up the same path: each keeps the file
// that stood there when the package was prepared, and undoing last first ends at the oldest.
bool InstallTransaction::backUp(Root &root, const Step &step, JournalChange &change)
{
    change.root = root.directory.path();
    change.path = step.path;
    const QString name = RootDirectory::nameOf(step.path);
    struct stat status;
    change.fileStood =
        step.directory.isOpen() &&
        ::fstatat(step.directory.get(), QFile::encodeName(name), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (change.fileStood &&
        !root.store.take(step.directory.get(), name, step.target, change.backup))
        return fail(step.target, root.store.errorString(), root.store.directory());
    return true;
}

bool InstallTransaction::make(Step &step)
{
    if (step.replacement) {
        if (!step.replacement->commit())
            return fail(step.replacement->temporaryPath(), step.replacement->errorString(),
                        step.target);
        return true;
    }
    if (!step.directory.isOpen())
        return true;
    const QByteArray name = QFile::encodeName(RootDirectory::nameOf(step.path));
    if (::unlinkat(step.directory.get(), name.constData(), 0) != 0 && errno != ENOENT)
        return fail(step.target, SystemError::describe("remove", step.target, errno), QString(),
                    FailureKind::Removal);
    return true;
}

bool InstallTransaction::commit()
{
    left.clear();
    for (const auto &[root, state] : roots) {
        if (!FileSync::fileSystem(root))
            return fail(root, SystemError::describe("flush", root, errno));
    }
    TestSeam::reached("committing");
    if (!journal.commit())
        return fail(journal.path(), journal.errorString());
    TestSeam::reached("committed");
    tidyUp();
    return true;
}

// Past the commit record the run is installed whatever happens here; a store or journal that
// cannot go stays for the next start, which tidies committed runs without a word.
void InstallTransaction::tidyUp()
{
    for (const auto &[root, state] : roots) {
        if (!state->store.remove())
            left.append({state->store.directory(), state->store.errorString()});
    }
    if (left.isEmpty() && !journal.remove())
        left.append({journal.path(), journal.errorString()});
}

QList<InstallTransaction::Failure> InstallTransaction::rollBack()
{
    if (!begun)
        return {};
    JournalRollback rollback(journal.path());
    rollback.endsLiveRun();
    for (const auto &[root, state] : roots)
        rollback.useRoot(state->directory);
    QList<Failure> failures;
    switch (rollback.run()) {
    case JournalRollback::Outcome::RolledBack:
    case JournalRollback::Outcome::Finished:
    case JournalRollback::Outcome::RootGone:
        break;
    case JournalRollback::Outcome::Incomplete:
        for (const JournalRollback::Failure &failure : rollback.failures())
            failures.append({failure.path, failure.reason});
        break;
    case JournalRollback::Outcome::Unreadable:
        failures.append({journal.path(), rollback.errorString()});
        break;
    }
    return failures;
}

// A path that leads out of the root is named as the root's error names it.
bool InstallTransaction::failInRoot(const RootDirectory &root)
{
    const bool leaves = errno == EXDEV || errno == ELOOP;
    return fail(root.path(), root.errorString(), QString(),
                leaves ? FailureKind::LeavesRoot : FailureKind::Other);
}

bool InstallTransaction::fail(const QString &path, const QString &reason,
                              const QString &destination, FailureKind kind)
{
    failedFile = path;
    failedDestination = destination;
    failedKind = kind;
    error = reason;
    return false;
}
