// The installation run and its rollback, off the GUI thread.
#include "installrun.h"

#include "installtransaction.h"
#include "pathguard.h"
#include "recordtext.h"
#include "vornupdatepackage.h"

#include <QProcess>

#include <exception>

InstallRun::InstallRun(Setup setup)
    : setup(std::move(setup))
{
}

InstallRun::~InstallRun() = default;

void InstallRun::install()
{
    guarded([this] {
        transaction = std::make_unique<InstallTransaction>(setup.stateDir);
        const int count = int(setup.updates.size());
        for (int index = 0; index < count; ++index) {
            if (!installPackage(index))
                return;
        }
        if (!commit())
            return;
        runFixupScript();
        emit installed(leftovers());
    });
}

// The journal is begun with the first package, so that a run without packages leaves none.
bool InstallRun::installPackage(int index)
{
    VornUpdatePackage package(setup.updates[size_t(index)], setup.roots);
    emit packageStarted(index);
    if (size_t(index) < setup.archives.size())
        package.readArchiveFrom(setup.archives[size_t(index)].get());
    const auto prepared = setup.prepared.find(index);
    if (prepared != setup.prepared.end())
        package.installPrepared(prepared->second.workDir, prepared->second.manifestEntry,
                                prepared->second.entries);
    Outcome outcome;
    QStringList files;
    if (!setup.refusal.succeeded()) {
        outcome = setup.refusal;
    } else if (index == 0 && !transaction->begin()) {
        outcome = Outcome::failure(Outcome::StateUnusable, transaction->failedPath());
        outcome.reason = transaction->errorString();
    } else {
        outcome = package.install(setup.downloadDir, *transaction, files);
    }
    if (!outcome.succeeded()) {
        outcome.component = package.componentName();
        emit packageFailed(outcome);
        return false;
    }
    emit packageInstalled(index, files);
    return true;
}

// A commit that fails before its record reached the disk is a failure of the last package: the
// run is rolled back like any other. Once the record is on the disk the run is installed.
bool InstallRun::commit()
{
    if (setup.updates.empty() || transaction->commit())
        return true;
    Outcome outcome = Outcome::failure(Outcome::FileUncopyable, transaction->failedPath());
    outcome.reason = transaction->errorString();
    outcome.component = RecordText::of(setup.updates.back().getName());
    emit packageFailed(outcome);
    return false;
}

QList<Outcome> InstallRun::leftovers() const
{
    QList<Outcome> kept;
    if (!transaction)
        return kept;
    for (const InstallTransaction::Failure &left : transaction->leftovers()) {
        Outcome outcome = Outcome::failure(Outcome::LeftoverKept, left.path);
        outcome.reason = left.reason;
        kept.append(outcome);
    }
    return kept;
}

// The script gets the application directory as one argument, never through a shell command
// line, so a directory with blanks or quotes stays intact. A missing or failing script is not
// the run's concern.
void InstallRun::runFixupScript() const
{
    QProcess::execute(QStringLiteral("sh"),
                      {PathGuard::join(setup.applicationDir, "fix.sh"), setup.applicationDir});
}

// The whole journal is undone at once, since a package's changes may undo another's; the
// progress then counts over every list entry, as the user knows them.
void InstallRun::rollBack()
{
    guarded([this] {
        QList<Outcome> failures;
        const QList<InstallTransaction::Failure> unrestored =
            transaction ? transaction->rollBack() : QList<InstallTransaction::Failure>();
        for (const InstallTransaction::Failure &failure : unrestored) {
            Outcome outcome = Outcome::failure(Outcome::RollbackIncomplete, failure.path);
            outcome.reason = failure.reason;
            failures.append(outcome);
        }
        transaction.reset();
        const int count = int(setup.updates.size());
        for (int undone = 1; undone <= count; ++undone)
            emit rollbackProgress(undone);
        emit rolledBack(failures);
    });
}

// An exception must not end the worker thread, which would end the process without a word, nor
// travel through an event loop: it becomes an outcome that the windows report.
template<typename Step>
void InstallRun::guarded(Step step)
{
    try {
        step();
    } catch (const std::exception &exception) {
        Outcome outcome = Outcome::failure(Outcome::InternalError);
        outcome.reason = QString::fromLatin1(exception.what());
        emit crashed(outcome);
    } catch (...) {
        emit crashed(Outcome::failure(Outcome::InternalError));
    }
}
