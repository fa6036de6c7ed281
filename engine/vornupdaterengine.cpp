// The one object that carries a run of the updater.
#include "vornupdaterengine.h"

#include "componenttype.h"
#include "deltareconstruction.h"
#include "downgradeguard.h"
#include "installrun.h"
#include "packagelink.h"
#include "pathguard.h"
#include "recordtext.h"
#include "update.h"
#include "updatecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>

#include <unistd.h>

namespace {

QString componentName(const Update &update)
{
    return RecordText::of(update.getName());
}

constexpr qint64 MaxBytes = std::numeric_limits<qint64>::max();

// A sum of sizes that a server states: it stops at the largest count instead of overflowing.
qint64 addSize(qint64 total, qint64 size)
{
    return size > MaxBytes - total ? MaxBytes : total + size;
}

// done * 100 / total, exact for any counts; 0 while nothing is announced.
int percentOf(qint64 done, qint64 total)
{
    if (total <= 0)
        return 0;
    const __int128 percent = __int128(done) * 100 / total;
    return percent > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                     : int(percent);
}

} // namespace

// What the check's thread hands back. Shared with that thread, so that an engine destroyed
// while the check still waits for a peer can leave the thread to finish on its own.
struct VornUpdaterEngine::CheckState
{
    UpdateCheck::Result result;
    std::exception_ptr escaped;
};

// What the thread that rebuilds a delta's files works on and hands back.
struct VornUpdaterEngine::RebuildState
{
    FileDescriptor archive;
    QString workDir;
    bool rebuilt = false;
    QString problem;
    QStringList entries;
};

VornUpdaterEngine::VornUpdaterEngine()
    : VornUpdaterEngine(EngineConfig::compiledIn())
{
}

// A directory that cannot be made stops the download with an error before anything is fetched.
VornUpdaterEngine::VornUpdaterEngine(const EngineConfig &config)
    : config(config)
    , verifier(config.updatePublicKeys, config.unpublishedPackageLimit)
    , cache(config.cacheDir)
    , downloadDir(config.temporaryDir, QStringLiteral("vupdates"))
    , runGuard(stateDirectory(config))
{
    qRegisterMetaType<Outcome>();
    qRegisterMetaType<QList<Outcome>>();

    http.setTransferTimeout(config.packageStallLimitMs);
    http.setTransferDeadline(config.packageTimeLimitMs);
    connect(&http, &HttpClient::requestFinished, this, &VornUpdaterEngine::requestFinished);
    connect(&http, &HttpClient::dataReadProgress, this, &VornUpdaterEngine::dataReadProgress);
    connect(&http, &HttpClient::responseHeaderReceived, this,
            &VornUpdaterEngine::responseHeaderReceived);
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
    if (rebuildThread) {
        rebuildThread->disconnect(this);
        rebuildThread->wait();
        delete rebuildThread;
    }
    installThread.quit();
    installThread.wait();
    clearUpdates();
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
    socket.reset();
    check = std::make_shared<CheckState>();
    QThread *const home = thread();
    // The check keeps the accepted replies' times beside the run's other state.
    EngineConfig checkConfig = config;
    checkConfig.stateDir = runGuard.stateDirectory();
    checkThread = QThread::create([state = check, config = checkConfig, home] {
        try {
            state->result = UpdateCheck::run(config, home);
        } catch (...) {
            state->escaped = std::current_exception();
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
    if (state->escaped)
        std::rethrow_exception(state->escaped);
    socket = std::move(state->result.socket);
    installed = std::move(state->result.installed);
    for (const Update &update : state->result.updates)
        updates.append(new Update(update));
    emit checkFinished(state->result.outcome);
}

bool VornUpdaterEngine::updatesAvailable() const
{
    return !updates.isEmpty();
}

QVector<Update *> VornUpdaterEngine::getUpdates() const
{
    return updates;
}

QString VornUpdaterEngine::getLog() const
{
    return log;
}

void VornUpdaterEngine::setUpdates(const QList<Update> &offered,
                                   const std::vector<Request> &installed)
{
    clearUpdates();
    this->installed = installed;
    for (const Update &update : offered)
        updates.append(new Update(update));
}

void VornUpdaterEngine::beginDownload()
{
    downloadState = StateSizing;
    getUpdatesSize();
}

void VornUpdaterEngine::abortDownload()
{
    downloadState = StateAborted;
    http.abort();
}

// Queues a HEAD for every package, each behind the set-host of its server. A link that would
// store its package outside the download directory, a package whose published facts fail
// verification (unreadable, or unsigned where a signature is required), or, where a signature is
// required, an update that is not newer than what is installed stops the run before anything is
// fetched.
void VornUpdaterEngine::getUpdatesSize()
{
    if (!updates.isEmpty() && !downloadDir.isValid()) {
        emit error(QCoreApplication::translate("translation",
                                               "Cannot create a download directory in %1: %2", "nc")
                       .arg(config.temporaryDir, downloadDir.errorString()));
        return;
    }
    const bool keyRequired = !config.updatePublicKeys.isEmpty();
    const DowngradeGuard guard(installed);
    for (const Update *update : std::as_const(updates)) {
        QString problem;
        if (!checkPackageLink(*update, &problem) || !verifier.checkPublished(*update, &problem) ||
            (keyRequired && !guard.allows(*update, &problem))) {
            emit error(problem);
            return;
        }
    }
    chooseDeltas();
    openCache();
    // The full package is asked about even where a delta is chosen: should the delta fail, the
    // package is what the run falls back on, and a delta's published size is all the sizing
    // needs of it.
    for (const Update *update : std::as_const(updates)) {
        const QUrl url = PackageLink(update->getLink()).url();
        http.setHost(url.host(), config.packagePort);
        http.head(url.path(QUrl::FullyEncoded));
    }
}

// A delta is used only where the messenger reported exactly one installed version of the
// component and the delta applies to that version, byte for byte; one whose link or signature
// does not pass is noted and the package is fetched instead.
void VornUpdaterEngine::chooseDeltas()
{
    chosenDeltas.clear();
    preparedDeltas.clear();
    for (qsizetype index = 0; index < updates.size(); ++index) {
        const Update &update = *updates.at(index);
        const std::optional<Update::Delta> delta = deltaFor(update);
        if (!delta)
            continue;
        QString problem;
        if (!checkPackageLink(PackageVerifier::deltaPackage(update, *delta), &problem) ||
            !verifier.checkPublishedDelta(update, *delta, &problem)) {
            qWarning("The delta of %s from version %s is not used: %s",
                     qPrintable(componentName(update)),
                     qPrintable(RecordText::of(delta->fromVersion)), qPrintable(problem));
            continue;
        }
        chosenDeltas.emplace(index, *delta);
    }
}

std::optional<Update::Delta> VornUpdaterEngine::deltaFor(const Update &update) const
{
    const Request *listed = nullptr;
    for (const Request &request : installed) {
        if (request.getProject() != update.getProject() || request.getName() != update.getName() ||
            request.getType() != update.getType())
            continue;
        if (listed)
            return std::nullopt;
        listed = &request;
    }
    if (!listed)
        return std::nullopt;
    for (const Update::Delta &delta : update.getDeltas()) {
        if (delta.fromVersion == listed->getVersion())
            return delta;
    }
    return std::nullopt;
}

// What is fetched for the update at index: its chosen delta, as a package of its own, or its
// package.
Update VornUpdaterEngine::fetched(qsizetype index) const
{
    const Update &update = *updates.at(index);
    const auto chosen = chosenDeltas.find(index);
    if (chosen == chosenDeltas.end())
        return update;
    return PackageVerifier::deltaPackage(update, chosen->second);
}

void VornUpdaterEngine::downloadUpdates()
{
    currentUpdate = 0;
    downloadState = StateDownloading;
    getCurUpdate();
}

// Announces the package, then opens its file and queues its GET, for the bytes past those the
// cache kept of it, if any; the progress then starts where they end. A file that cannot be opened
// stops the run with an error; no request is made for it.
void VornUpdaterEngine::getCurUpdate()
{
    const Update update = fetched(currentUpdate);
    const QUrl url = PackageLink(update.getLink()).url();
    emit downloadFile(componentName(update));
    currentFileDone = 0;

    QString problem;
    if (!checkPackageLink(update, &problem)) {
        emit error(problem);
        return;
    }
    QByteArray validator;
    if (!openPackageFile(update, &validator)) {
        emit error(
            QCoreApplication::translate("translation", "Cannot write the package file %1: %2", "nc")
                .arg(file.fileName(), file.errorString()));
        return;
    }
    keptBytes = file.bytesWritten();
    if (keptBytes > 0) {
        downloadedBytes += keptBytes;
        currentFileDone = keptBytes;
        emit downloadProgress(percentOf(downloadedBytes, totalBytes));
    }
    http.setHost(url.host(), config.packagePort);
    downloadRequestId = http.get(url.path(QUrl::FullyEncoded), &file, keptBytes, validator);
}

// A cache that cannot be used costs the resumption, not the download: it is reported on the
// standard error output only.
void VornUpdaterEngine::openCache()
{
    if (config.cacheDir.isEmpty() || cache.isOpen())
        return;
    if (!cache.open())
        qWarning("Downloads will not resume: %s", qPrintable(cache.errorString()));
}

// Only a package whose size and digest are published resumes: the digest names its part in the
// cache, and the two prove at the end that the part and what followed it are the package. One
// larger than the whole cache may hold is fetched as before. checkPublished() has made sure that
// the digest is 64 hexadecimal digits, so that it makes a plain file name.
QByteArray VornUpdaterEngine::resumableDigest(const Update &update) const
{
    if (!cache.isOpen() || !update.hasSize() || update.getSha256().empty() ||
        update.getSize() > quint64(MaxBytes) || !cache.fits(qint64(update.getSize())))
        return QByteArray();
    return QByteArray::fromStdString(update.getSha256()).toLower();
}

// Opens the file that the package's bytes go to: its part in the cache where it resumes, else a
// new file in the download directory. validator receives what the request must carry to continue
// the part, empty when the download starts from zero. The folders of a link's path are made
// below the download directory, which is the run's own. A package stored earlier under the same
// name stays readable through its kept descriptor.
bool VornUpdaterEngine::openPackageFile(const Update &update, QByteArray *validator)
{
    validator->clear();
    cachedDigest = resumableDigest(update);
    if (!cachedDigest.isEmpty())
        return openCachedPart(update, validator);
    file.setFileName(PackageLink(update.getLink()).archivePath(downloadDir.path()));
    // Whatever stops these stops the open below, which then says why.
    (void)QDir().mkpath(QFileInfo(file.fileName()).absolutePath());
    (void)QFile::remove(file.fileName());
    return file.open(QIODevice::ReadWrite | QIODevice::NewOnly);
}

// A part is continued only with its validator and while it is shorter than the package; its kept
// bytes are digested from the file first. Anything else is discarded and the part starts anew.
bool VornUpdaterEngine::openCachedPart(const Update &update, QByteArray *validator)
{
    file.setFileName(cache.partPath(cachedDigest));
    const QByteArray kept = cache.validator(cachedDigest);
    const qint64 keptSize = QFileInfo(file.fileName()).size();
    if (!kept.isEmpty() && keptSize > 0 && quint64(keptSize) < update.getSize() &&
        file.openToContinue()) {
        *validator = kept;
        return true;
    }
    cache.discard(cachedDigest);
    return file.open(QIODevice::ReadWrite | QIODevice::NewOnly);
}

// The head of a package's response, before any of its body is written. A body that starts at 0
// although bytes were kept (a server that ignores ranges, a file that changed since) replaces
// them, and the progress goes back by as much. The validator of a body that starts at 0 is kept
// with the part, so that a cut-off transfer can be continued from the same version of the file.
void VornUpdaterEngine::takePackageHeader(const HttpResponseHeader &resp)
{
    if (cachedDigest.isEmpty() || resp.bodyOffset() != 0)
        return;
    if (keptBytes > 0) {
        if (!file.restart()) {
            refusePackage(QCoreApplication::translate("translation",
                                                      "Cannot write the package file %1: %2", "nc")
                              .arg(file.fileName(), file.errorString()));
            return;
        }
        downloadedBytes -= keptBytes;
        currentFileDone = 0;
        keptBytes = 0;
    }
    if (!cache.keepValidator(cachedDigest, resp.validator()))
        qWarning("This download will not resume: %s", qPrintable(cache.errorString()));
}

// Verifies the package that has just arrived before anything else is fetched, and keeps its file
// open: the installation reads the bytes verified here, whatever stands under the file's name by
// then.
void VornUpdaterEngine::getNextUpdate()
{
    FileDescriptor verified(::dup(file.handle()));
    const QString unkept = verified.isOpen() ? QString() : qt_error_string(errno);
    file.close();
    QString problem;
    const bool isDelta = chosenDeltas.count(currentUpdate) > 0;
    if (!verifier.checkReceived(fetched(currentUpdate), file.bytesWritten(), file.sha256(),
                                &problem)) {
        if (isDelta)
            giveUpDelta(problem);
        else
            refusePackage(problem);
        return;
    }
    if (!verified.isOpen()) {
        refusePackage(
            QCoreApplication::translate("translation", "Cannot write the package file %1: %2", "nc")
                .arg(file.fileName(), unkept));
        return;
    }
    // The descriptor keeps the verified bytes for the installation; the cache has no more use
    // for them.
    if (!cachedDigest.isEmpty())
        cache.discard(cachedDigest);
    if (isDelta) {
        rebuildDelta(std::move(verified));
        return;
    }
    verifiedPackages.push_back(std::move(verified));
    advance();
}

void VornUpdaterEngine::advance()
{
    ++currentUpdate;
    if (currentUpdate < updates.size()) {
        getCurUpdate();
        return;
    }
    downloadState = StateIdle;
    emit downloadFinished();
}

// The verified delta's files are rebuilt on a thread of its own, as they may take as long as
// extracting a package, in a directory of the download directory made for them.
void VornUpdaterEngine::rebuildDelta(FileDescriptor archive)
{
    const Update &update = *updates.at(currentUpdate);
    const Update::Delta &delta = chosenDeltas.at(currentUpdate);
    QByteArray workDir = QFile::encodeName(PathGuard::join(downloadDir.path(), "delta-XXXXXX"));
    if (!::mkdtemp(workDir.data())) {
        giveUpDelta(QStringLiteral("cannot make a directory in %1: %2")
                        .arg(downloadDir.path(), qt_error_string(errno)));
        return;
    }
    rebuild = std::make_shared<RebuildState>();
    rebuild->archive = std::move(archive);
    rebuild->workDir = QFile::decodeName(workDir);
    const QString root = RecordText::of(update.getType()) == QLatin1String(ComponentType::Plugin)
                             ? config.installRoots.plugin
                             : config.installRoots.app;
    const QString manifest = PackageLink(delta.link).manifestEntry();
    const QString from = RecordText::of(delta.fromVersion);
    rebuildThread = QThread::create([state = rebuild, manifest, root, from] {
        DeltaReconstruction reconstruction(state->archive.get(), manifest, root, from);
        state->rebuilt = reconstruction.run(state->workDir);
        state->problem = reconstruction.errorString();
        state->entries = reconstruction.extractedFiles();
    });
    connect(rebuildThread, &QThread::finished, this, &VornUpdaterEngine::finishRebuild);
    rebuildThread->start();
}

// A download cancelled meanwhile ends here; the files rebuilt go with the download directory.
void VornUpdaterEngine::finishRebuild()
{
    rebuildThread->wait();
    delete rebuildThread;
    rebuildThread = nullptr;
    const std::shared_ptr<RebuildState> state = std::move(rebuild);
    if (downloadState != StateDownloading)
        return;
    if (!state->rebuilt) {
        QDir(state->workDir).removeRecursively();
        giveUpDelta(state->problem);
        return;
    }
    const Update::Delta &delta = chosenDeltas.at(currentUpdate);
    preparedDeltas[currentUpdate] = {state->workDir, PackageLink(delta.link).manifestEntry(),
                                     state->entries};
    // No archive of its own: the installation reads the rebuilt files.
    verifiedPackages.emplace_back();
    advance();
}

// Whatever the delta's download or rebuilding came to, the package is fetched next, in this
// run, without a word to the user: the standard error output says why. The progress counts the
// delta's bytes that were fetched, and the package's are added to the total.
void VornUpdaterEngine::giveUpDelta(const QString &reason)
{
    const Update &update = *updates.at(currentUpdate);
    qWarning("The delta of %s from version %s was not used, the full package is fetched "
             "instead: %s",
             qPrintable(componentName(update)),
             qPrintable(RecordText::of(chosenDeltas.at(currentUpdate).fromVersion)),
             qPrintable(reason));
    droppingDelta = true;
    http.abort();
    droppingDelta = false;
    file.close();
    if (file.exists() && !file.remove())
        qWarning("Could not remove the delta %s: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
    if (!cachedDigest.isEmpty())
        cache.discard(cachedDigest);
    // The delta counts by what arrived of it from now on, so that the bar still ends full.
    const quint64 deltaSize = chosenDeltas.at(currentUpdate).integrity.size;
    totalBytes = addSize(totalBytes - qint64(qMin<quint64>(deltaSize, quint64(totalBytes))),
                         currentFileDone);
    chosenDeltas.erase(currentUpdate);
    if (update.hasSize())
        totalBytes = addSize(totalBytes, qint64(qMin<quint64>(update.getSize(), MaxBytes)));
    emit downloadProgress(percentOf(downloadedBytes, totalBytes));
    // Not from inside the client's signals, which may be what brought the delta down.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (downloadState == StateDownloading)
                getCurUpdate();
        },
        Qt::QueuedConnection);
}

void VornUpdaterEngine::requestFinished(int id, bool failed)
{
    if (failed) {
        if (droppingDelta)
            return;
        if (downloadState == StateDownloading && id == downloadRequestId &&
            chosenDeltas.count(currentUpdate) > 0) {
            giveUpDelta(http.errorString());
            return;
        }
        // The end of a GET that was cut off on purpose is no news to the user.
        if (downloadState != StateAborted && downloadState != StateRefused)
            emit error(http.errorString());
        return;
    }
    if (downloadState == StateDownloading && id == downloadRequestId)
        getNextUpdate();
}

// The percentage is not capped at 100: bodies larger than announced push it past. With nothing
// announced it stays 0.
void VornUpdaterEngine::dataReadProgress(qint64 done, qint64 total)
{
    Q_UNUSED(total);
    const qint64 received = keptBytes + done;
    downloadedBytes += received - currentFileDone;
    currentFileDone = received;
    QString problem;
    if (downloadState == StateDownloading &&
        !verifier.checkArriving(fetched(currentUpdate), received, &problem)) {
        if (chosenDeltas.count(currentUpdate) > 0)
            giveUpDelta(problem);
        else
            refusePackage(problem);
        return;
    }
    emit downloadProgress(percentOf(downloadedBytes, totalBytes));
}

// During sizing, adds up the sizes: a package's published size where there is one, as the
// download holds the package to it, else what its HEAD announced. The header of the last HEAD
// starts the GETs, which queue up behind it. During the download, a GET's header says where its
// body starts.
void VornUpdaterEngine::responseHeaderReceived(const HttpResponseHeader &resp)
{
    if (downloadState == StateDownloading) {
        takePackageHeader(resp);
        return;
    }
    if (downloadState != StateSizing || sizedUpdates >= updates.size())
        return;
    const Update update = fetched(sizedUpdates++);
    const qint64 size =
        update.hasSize() ? qint64(qMin<quint64>(update.getSize(), MaxBytes)) : resp.contentLength();
    totalBytes = addSize(totalBytes, size);
    if (!http.hasPendingRequests())
        downloadUpdates();
}

// A package must land strictly inside the download directory. The decoded path counts, since
// that is what names the file: "%2e%2e" and "%2f" are ".." and "/" there.
bool VornUpdaterEngine::checkPackageLink(const Update &update, QString *problem) const
{
    const QString link = RecordText::of(update.getLink());
    const QString name = componentName(update);
    const PackageLink packageLink(update.getLink());
    if (!packageLink.hasServer()) {
        *problem = QCoreApplication::translate(
                       "translation", "The package of %1 has a link without a server: %2", "nc")
                       .arg(name, link);
        return false;
    }
    const QString target = packageLink.archivePath(downloadDir.path());
    const bool climbs = packageLink.archiveName().split('/').contains(QStringLiteral(".."));
    if (climbs || target == QDir::cleanPath(downloadDir.path()) ||
        !PathGuard::contains(downloadDir.path(), target)) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 is refused: its link %2 does not name a file inside "
                       "the download directory",
                       "nc")
                       .arg(name, link);
        return false;
    }
    return true;
}

// Stops the run for good: the GET still running is ended without a second report, and the
// package file is removed so that nothing can install it, nor a later run continue it.
void VornUpdaterEngine::refusePackage(const QString &problem)
{
    downloadState = StateRefused;
    http.abort();
    file.close();
    if (file.exists() && !file.remove())
        qWarning("Could not remove the refused package %s: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
    if (!cachedDigest.isEmpty())
        cache.discard(cachedDigest);
    emit error(problem);
}

// A run started without prepareRun() still takes the lock, so that no two runs ever change the
// same roots at once; a run that cannot have it fails at its first package.
void VornUpdaterEngine::installUpdates()
{
    startInstallRun(runGuard.lock());
    QMetaObject::invokeMethod(installRun, &InstallRun::install, Qt::QueuedConnection);
}

// The run gets copies of the updates, so that nothing on the GUI thread shares them.
void VornUpdaterEngine::startInstallRun(const Outcome &locked)
{
    InstallRun::Setup setup;
    setup.refusal = locked;
    for (const Update *update : std::as_const(updates))
        setup.updates.push_back(*update);
    setup.roots = config.installRoots;
    setup.downloadDir = downloadDir.path();
    setup.archives = std::move(verifiedPackages);
    verifiedPackages.clear();
    setup.prepared = preparedDeltas;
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
    connect(installRun, &InstallRun::crashed, this, &VornUpdaterEngine::rethrowFromInstallRun);
    installThread.start();
}

// The heading is logged before the package is installed, so that a failed package's heading
// stands in the log too until the failure replaces it.
void VornUpdaterEngine::packageStarted(int index)
{
    const QString name = componentName(*updates.at(index));
    emit installFile(name);
    log += QCoreApplication::translate("translation", "Installing package %1:",
                                       "status information about currently installed package")
               .arg(name) +
           "\n";
}

void VornUpdaterEngine::packageInstalled(int index, QStringList files)
{
    files.sort();
    log += files.join("\n") + "\n\n";
    emit installProgress(100 * (index + 1) / int(updates.size()));
}

void VornUpdaterEngine::completeInstallation(const QList<Outcome> &kept)
{
    installComplete = true;
    leftovers = kept;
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
    log = QStringLiteral("An error occured while installing updates");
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

void VornUpdaterEngine::rethrowFromInstallRun()
{
    const std::exception_ptr escaped = installRun->exception();
    installThread.quit();
    installThread.wait();
    installRun = nullptr;
    std::rethrow_exception(escaped);
}

void VornUpdaterEngine::clearUpdates()
{
    qDeleteAll(updates);
    updates.clear();
    chosenDeltas.clear();
    preparedDeltas.clear();
}
