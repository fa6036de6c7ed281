// The installation run and its rollback, off the GUI thread.
#include "installrun.h"

#include "pathguard.h"
#include "vornupdatepackage.h"

#include <QProcess>

InstallRun::InstallRun(Setup setup)
    : setup(std::move(setup))
{
}

InstallRun::~InstallRun() = default;

void InstallRun::install()
{
    guarded([this] {
        const int count = int(setup.updates.size());
        for (int index = 0; index < count; ++index) {
            if (!installPackage(index))
                return;
        }
        runFixupScript();
        emit installed();
    });
}

bool InstallRun::installPackage(int index)
{
    packages.push_back(
        std::make_unique<VornUpdatePackage>(setup.updates[size_t(index)], setup.roots));
    emit packageStarted(index);
    if (size_t(index) < setup.archives.size())
        packages.back()->readArchiveFrom(setup.archives[size_t(index)].get());
    QStringList files;
    Outcome outcome = packages.back()->install(setup.downloadDir, files);
    if (!outcome.succeeded()) {
        outcome.component = packages.back()->componentName();
        emit packageFailed(outcome);
        return false;
    }
    emit packageInstalled(index, files);
    return true;
}

// The script gets the application directory as one argument, never through a shell command
// line, so a directory with blanks or quotes stays intact. A missing or failing script is not
// the run's concern.
void InstallRun::runFixupScript() const
{
    QProcess::execute(QStringLiteral("sh"),
                      {PathGuard::join(setup.applicationDir, "fix.sh"), setup.applicationDir});
}

void InstallRun::rollBack()
{
    guarded([this] {
        QList<Outcome> failures;
        const int count = int(setup.updates.size());
        for (int undone = 1; undone <= count; ++undone) {
            const size_t index = size_t(count - undone);
            if (index < packages.size()) {
                const Outcome outcome = packages[index]->unwind(setup.downloadDir);
                if (!outcome.succeeded())
                    failures.append(outcome);
            }
            emit rollbackProgress(undone);
        }
        packages.clear();
        emit rolledBack(failures);
    });
}

// An exception must not end the worker thread, which would end the process without a word; the
// engine rethrows it on the GUI thread, where start-up reports it.
template<typename Step>
void InstallRun::guarded(Step step)
{
    try {
        step();
    } catch (...) {
        escaped = std::current_exception();
        emit crashed();
    }
}
