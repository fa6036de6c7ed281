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

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool standsAt(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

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

// The root is journaled before its first temporary file or backup, so that the next start knows
// where to look for what a killed run left there.
BackupStore *InstallTransaction::storeFor(const QString &root)
{
    const auto known = stores.find(root);
    if (known != stores.end())
        return known->second.get();
    auto store = std::make_unique<BackupStore>(BackupStore::directoryFor(root, journal.runId()));
    if (!journal.recordRoot({root, store->directory()})) {
        (void)fail(root, journal.errorString());
        return nullptr;
    }
    // A plug-in root may come with its first package; if it cannot, create() says why.
    QDir().mkpath(root);
    if (!store->create()) {
        (void)fail(store->directory(), store->errorString());
        return nullptr;
    }
    return stores.emplace(root, std::move(store)).first->second.get();
}

bool InstallTransaction::prepareReplacement(const QString &root, const QString &path,
                                            const QString &source, mode_t mode, Step &step)
{
    if (!storeFor(root))
        return false;
    const QString target = PathGuard::join(root, path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return fail(target, QStringLiteral("cannot create its directory"));
    // The extracted file itself becomes the new version where it lies on the root's file
    // system; elsewhere it is copied.
    auto replacement = std::make_unique<ReplacementFile>(target);
    const bool ready =
        replacement->adopt(source) || (replacement->open() && replacement->copyFrom(source));
    if (!ready || !replacement->setMode(mode) || !replacement->close())
        return fail(target, replacement->errorString());
    step.path = path;
    step.replacement = std::move(replacement);
    return true;
}

bool InstallTransaction::apply(const QString &root, std::vector<Step> &steps)
{
    if (steps.empty())
        return true;
    BackupStore *store = storeFor(root);
    if (!store)
        return false;
    // One flush for every new file of the package, before any of them can take a path's place.
    if (!FileSync::fileSystem(root))
        return fail(root, SystemError::describe("flush", root, errno));
    QList<JournalChange> changes;
    for (const Step &step : steps) {
        JournalChange change;
        if (!backUp(*store, root, step, change))
            return false;
        changes.append(change);
    }
    if (!store->sync())
        return fail(store->directory(), store->errorString());
    if (!journal.recordChanges(changes))
        return fail(journal.path(), journal.errorString());
    for (Step &step : steps) {
        if (!make(root, step))
            return false;
        TestSeam::reached("changed");
    }
    return true;
}

// A backup per step, even when an earlier step backed up the same path: each keeps the file
// that stood there when the package was prepared, and undoing last first ends at the oldest.
bool InstallTransaction::backUp(BackupStore &store, const QString &root, const Step &step,
                                JournalChange &change)
{
    const QString target = PathGuard::join(root, step.path);
    change.root = root;
    change.path = step.path;
    change.fileStood = standsAt(target);
    if (change.fileStood && !store.take(target, change.backup))
        return fail(target, store.errorString(), store.directory());
    return true;
}

bool InstallTransaction::make(const QString &root, Step &step)
{
    const QString target = PathGuard::join(root, step.path);
    if (step.replacement) {
        if (!step.replacement->commit())
            return fail(step.replacement->temporaryPath(), step.replacement->errorString(), target);
        return true;
    }
    if (::unlink(QFile::encodeName(target).constData()) != 0 && errno != ENOENT) {
        removalFailed = true;
        return fail(target, SystemError::describe("remove", target, errno));
    }
    return true;
}

bool InstallTransaction::commit()
{
    for (const auto &[root, store] : stores) {
        if (!FileSync::fileSystem(root))
            return fail(root, SystemError::describe("flush", root, errno));
    }
    TestSeam::reached("committing");
    if (!journal.commit())
        return fail(journal.path(), journal.errorString());
    TestSeam::reached("committed");
    for (const auto &[root, store] : stores) {
        if (!store->remove())
            return fail(store->directory(), store->errorString());
    }
    if (!journal.remove())
        return fail(journal.path(), journal.errorString());
    return true;
}

QList<InstallTransaction::Failure> InstallTransaction::rollBack()
{
    if (!begun)
        return {};
    JournalRollback rollback(journal.path());
    QList<Failure> failures;
    switch (rollback.run()) {
    case JournalRollback::Outcome::RolledBack:
    case JournalRollback::Outcome::Finished:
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

bool InstallTransaction::isReservedName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(".vornupdater-"));
}

bool InstallTransaction::fail(const QString &path, const QString &reason,
                              const QString &destination)
{
    failedFile = path;
    failedDestination = destination;
    error = reason;
    return false;
}
