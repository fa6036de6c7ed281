// The one object that carries a run of the updater.
#include "vornupdaterengine.h"

#include "downloadrun.h"
#include "installrun.h"
#include "pathguard.h"
#include "recordtext.h"
#include "update.h"
#include "updatecheck.h"

#include <exception>

namespace {

QString componentName(const Update &update)
{
    return RecordText::of(update.getName());
}

} // namespace

// What the check's thread hands back. Shared with that thread, so that an engine destroyed
// while the check still waits for a peer can leave the thread to finish on its own.
struct VornUpdaterEngine::CheckState
{
    UpdateCheck::Result result;
};

VornUpdaterEngine::VornUpdaterEngine()
    : VornUpdaterEngine(EngineConfig::compiledIn())
{
}

VornUpdaterEngine::VornUpdaterEngine(const EngineConfig &config)
    : config(config)
    , downloadDir(config.temporaryDir, QStringLiteral("vupdates"))
    , runGuard(stateDirectory(config))
{
    qRegisterMetaType<Outcome>();
    qRegisterMetaType<QList<Outcome>>();
}

// A check still waiting for a peer is left to end on its own: the process is ending, and waiting
// could take minutes. An installation is let finish its step, so no package stops half-copied.
VornUpdaterEngine::~VornUpdaterEngine()
{
    if (checkThread) {
        checkThread->disconnect(this);
        if (checkThread->isFinished())
            delete checkThread;
    }
    download.reset();
    installThread.quit();
    installThread.wait();
}

Outcome VornUpdaterEngine::prepareRun()
{
    const Outcome locked = runGuard.lock();
    if (!locked.succeeded())
        return locked;
    runGuard.removeAbandonedDownloadDirs(config.temporaryDir, downloadDir.path());
    return runGuard.recover({config.installRoots.app, config.installRoots.plugin});
}

// Tests and tools that run no real installation may leave the state directory to the engine.
QString VornUpdaterEngine::stateDirectory(const EngineConfig &config)
{
    if (!config.stateDir.isEmpty())
        return config.stateDir;
    return PathGuard::join(config.temporaryDir, "vornupdater-state");
}

void VornUpdaterEngine::checkUpdates()
{
    clearUpdates();
    serverConnection = FileDescriptor();
    check = std::make_shared<CheckState>();
    // The check keeps the accepted replies' times beside the run's other state.
    EngineConfig checkConfig = config;
    checkConfig.stateDir = runGuard.stateDirectory();
    checkThread = QThread::create([state = check, config = checkConfig] {
        try {
            state->result = UpdateCheck::run(config);
        } catch (const std::exception &exception) {
            state->result.outcome = Outcome::failure(Outcome::InternalError);
            state->result.outcome.reason = QString::fromLatin1(exception.what());
        } catch (...) {
            state->result.outcome = Outcome::failure(Outcome::InternalError);
        }
    });
    connect(checkThread, &QThread::finished, this, &VornUpdaterEngine::finishCheck);
    checkThread->start();
}

void VornUpdaterEngine::finishCheck()
{
    checkThread->wait();
    delete checkThread;
    checkThread = nullptr;
    const std::shared_ptr<CheckState> state = std::move(check);
    serverConnection = std::move(state->result.connection);
    installed = std::move(state->result.installed);
    updates = QList<Update>(state->result.updates.begin(), state->result.updates.end());
    emit checkFinished(state->result.outcome);
}

bool VornUpdaterEngine::updatesAvailable() const
{
    return !updates.isEmpty();
}

const QList<Update> &VornUpdaterEngine::getUpdates() const
{
    return updates;
}

const InstallLog &VornUpdaterEngine::getLog() const
{
    return log;
}

void VornUpdaterEngine::setUpdates(const QList<Update> &offered,
                                   const std::vector<Request> &installed)
{
    clearUpdates();
    this->installed = installed;
    updates = offered;
}

// A directory that cannot be made stops the download before anything is fetched.
void VornUpdaterEngine::beginDownload()
{
    if (!updates.isEmpty() && !downloadDir.isValid()) {
        Outcome unusable = Outcome::failure(Outcome::DownloadDirUnusable, config.temporaryDir);
        unusable.reason = downloadDir.errorString();
        emit error(unusable);
        return;
    }
    download = std::make_unique<DownloadRun>(config, updates, installed, downloadDir.path());
    connect(download.get(), &DownloadRun::progress, this, &VornUpdaterEngine::downloadProgress);
    connect(download.get(), &DownloadRun::fileStarted, this, &VornUpdaterEngine::downloadFile);
    connect(download.get(), &DownloadRun::finished, this, &VornUpdaterEngine::downloadFinished);
    connect(download.get(), &DownloadRun::failed, this, &VornUpdaterEngine::error);
    connect(download.get(), &DownloadRun::deltaDropped, this, &VornUpdaterEngine::deltaDropped);
    download->start();
}

void VornUpdaterEngine::abortDownload()
{
    if (download)
        download->abort();
}

// A run started without prepareRun() still takes the lock, so that no two runs ever change the
// same roots at once; a run that cannot have it fails at its first package.
void VornUpdaterEngine::installUpdates()
{
    log = InstallLog();
    startInstallRun(runGuard.lock());
    QMetaObject::invokeMethod(installRun, &InstallRun::install, Qt::QueuedConnection);
}

// The run gets copies of the updates, so that nothing on the GUI thread shares them.
void VornUpdaterEngine::startInstallRun(const Outcome &locked)
{
    InstallRun::Setup setup;
    setup.refusal = locked;
    setup.updates.assign(updates.begin(), updates.end());
    setup.roots = config.installRoots;
    setup.downloadDir = downloadDir.path();
    if (download) {
        setup.archives = download->takeVerifiedPackages();
        setup.prepared = download->preparedDeltas();
    }
    setup.applicationDir = config.applicationDir;
    setup.stateDir = runGuard.stateDirectory();
    installRun = new InstallRun(std::move(setup));
    installRun->moveToThread(&installThread);
    connect(&installThread, &QThread::finished, installRun, &QObject::deleteLater);
    connect(installRun, &InstallRun::packageStarted, this, &VornUpdaterEngine::packageStarted);
    connect(installRun, &InstallRun::packageInstalled, this, &VornUpdaterEngine::packageInstalled);
    connect(installRun, &InstallRun::packageFailed, this, &VornUpdaterEngine::packageFailed);
    connect(installRun, &InstallRun::installed, this, &VornUpdaterEngine::completeInstallation);
    connect(installRun, &InstallRun::rollbackProgress, this, &VornUpdaterEngine::rollbackProgress);
    connect(installRun, &InstallRun::rolledBack, this, &VornUpdaterEngine::finishRollback);
    connect(installRun, &InstallRun::crashed, this, &VornUpdaterEngine::stopCrashedInstallRun);
    installThread.start();
}

// A package is logged as it starts, so that a failed package stands in the log too.
void VornUpdaterEngine::packageStarted(int index)
{
    const QString name = componentName(updates.at(index));
    emit installFile(name);
    log.packages.append({name, {}, false});
}

void VornUpdaterEngine::packageInstalled(int index, QStringList files)
{
    files.sort();
    InstallLog::Package &package = log.packages.last();
    package.files = files;
    package.installed = true;
    emit installProgress(100 * (index + 1) / int(updates.size()));
}

void VornUpdaterEngine::completeInstallation(const QList<Outcome> &kept)
{
    log.complete = true;
    log.leftovers = kept;
    endInstallRun();
}

void VornUpdaterEngine::rollBack()
{
    emit rollbackStarted();
    emit installProgress(0);
    QMetaObject::invokeMethod(installRun, &InstallRun::rollBack, Qt::QueuedConnection);
}

void VornUpdaterEngine::rollbackProgress(int undone)
{
    emit installProgress(100 * undone / int(updates.size()));
}

void VornUpdaterEngine::finishRollback(const QList<Outcome> &failures)
{
    log.rolledBack = true;
    emit rollbackFinished(failures);
    endInstallRun();
}

// The summary reads the log and the outcome while installFinished() is delivered; the download
// directory, with the packages, goes only after that.
void VornUpdaterEngine::endInstallRun()
{
    installThread.quit();
    installThread.wait();
    installRun = nullptr;
    emit installFinished();
    downloadDir.remove();
}

void VornUpdaterEngine::stopCrashedInstallRun(const Outcome &outcome)
{
    installThread.quit();
    installThread.wait();
    installRun = nullptr;
    emit crashed(outcome);
}

void VornUpdaterEngine::clearUpdates()
{
    download.reset();
    updates.clear();
}
