// The download of a run's packages.
#include "downloadrun.h"

#include "componenttype.h"
#include "deltareconstruction.h"
#include "downgradeguard.h"
#include "packagelink.h"
#include "pathguard.h"
#include "recordtext.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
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

DownloadRun::DownloadRun(const EngineConfig &config, QList<Update> updates,
                         std::vector<Request> installed, const QString &downloadDir,
                         QObject *parent)
    : QObject(parent)
    , config(config)
    , updates(std::move(updates))
    , installed(std::move(installed))
    , downloadDir(downloadDir)
    , verifier(config.updatePublicKeys, config.unpublishedPackageLimit)
    , cache(config.cacheDir)
{
    http.setTransferTimeout(config.packageStallLimitMs);
    http.setTransferDeadline(config.packageTimeLimitMs);
}

// A rebuilding thread is let finish: it writes into the download directory, which goes next.
DownloadRun::~DownloadRun()
{
    if (!rebuildThread)
        return;
    rebuildThread->disconnect(this);
    rebuildThread->wait();
    delete rebuildThread;
}

void DownloadRun::start()
{
    state = Sizing;
    sizeUpdates();
}

void DownloadRun::abort()
{
    state = Aborted;
    dropRequests();
}

std::vector<FileDescriptor> DownloadRun::takeVerifiedPackages()
{
    return std::exchange(verifiedPackages, {});
}

// What the thread that rebuilds a delta's files works on and hands back.
struct DownloadRun::RebuildState
{
    FileDescriptor archive;
    QString workDir;
    bool rebuilt = false;
    Outcome problem;
    QStringList entries;
};

// Queues a HEAD for every package, one behind the other. A link that would
// store its package outside the download directory, a package whose published facts fail
// verification (unreadable, or unsigned where a signature is required), or, where a signature is
// required, an update that is not newer than what is installed stops the run before anything is
// fetched.
void DownloadRun::sizeUpdates()
{
    const bool keyRequired = !config.updatePublicKeys.isEmpty();
    const DowngradeGuard guard(installed);
    for (const Update &update : updates) {
        Outcome problem;
        if (!checkPackageLink(update, &problem) || !verifier.checkPublished(update, &problem) ||
            (keyRequired && !guard.allows(update, &problem))) {
            emit failed(problem);
            return;
        }
    }
    chooseDeltas();
    openCache();
    // The full package is asked about even where a delta is chosen: should the delta fail, the
    // package is what the run falls back on, and a delta's published size is all the sizing
    // needs of it.
    for (qsizetype index = 0; index < updates.size(); ++index) {
        HttpReply *reply = http.head(packageUrl(updates.at(index)));
        heads.append(reply);
        connect(reply, &HttpReply::headerReceived, this,
                [this, index](const HttpResponseHeader &header) { countSize(index, header); });
        connect(reply, &HttpReply::finished, this, [this, reply] { sizingFinished(reply); });
    }
}

// Where a package is fetched from: its link's server on the package port, and its link's path.
QUrl DownloadRun::packageUrl(const Update &update) const
{
    const QUrl link = PackageLink(update.getLink()).url();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(link.host());
    url.setPort(config.packagePort);
    url.setPath(link.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    return url;
}

// Adds up the sizes: a package's published size where there is one, as the download holds the
// package to it, else what its HEAD announced.
void DownloadRun::countSize(qsizetype index, const HttpResponseHeader &header)
{
    const Update update = fetched(index);
    const qint64 size = update.hasSize() ? qint64(qMin<quint64>(update.getSize(), MaxBytes))
                                         : header.contentLength();
    totalBytes = addSize(totalBytes, size);
}

// The HEADs finish in list order; the last one starts the download. A failed one stops the run,
// and the HEADs behind it are not sent.
void DownloadRun::sizingFinished(HttpReply *reply)
{
    heads.removeOne(reply);
    reply->deleteLater();
    if (reply->failed()) {
        dropRequests();
        emit failed(reply->failure());
        return;
    }
    if (heads.isEmpty())
        downloadUpdates();
}

// A delta is used only where the messenger reported exactly one installed version of the
// component and the delta applies to that version, byte for byte; one whose link or signature
// does not pass is noted and the package is fetched instead.
void DownloadRun::chooseDeltas()
{
    chosenDeltas.clear();
    prepared.clear();
    for (qsizetype index = 0; index < updates.size(); ++index) {
        const Update &update = updates.at(index);
        const std::optional<Update::Delta> delta = deltaFor(update);
        if (!delta)
            continue;
        Outcome problem;
        if (!checkPackageLink(PackageVerifier::deltaPackage(update, *delta), &problem) ||
            !verifier.checkPublishedDelta(update, *delta, &problem)) {
            emit deltaDropped(deltaNote(Outcome::DeltaSkipped, update, *delta, problem));
            continue;
        }
        chosenDeltas.emplace(index, *delta);
    }
}

std::optional<Update::Delta> DownloadRun::deltaFor(const Update &update) const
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
Update DownloadRun::fetched(qsizetype index) const
{
    const Update &update = updates.at(index);
    const auto chosen = chosenDeltas.find(index);
    if (chosen == chosenDeltas.end())
        return update;
    return PackageVerifier::deltaPackage(update, chosen->second);
}

void DownloadRun::downloadUpdates()
{
    currentUpdate = 0;
    state = Downloading;
    getCurUpdate();
}

// Announces the package, then opens its file and asks for it with a GET, for the bytes past those
// the cache kept of it, if any; the progress then starts where they end. A file that cannot be
// opened stops the run with an error; no request is made for it.
void DownloadRun::getCurUpdate()
{
    const Update update = fetched(currentUpdate);
    emit fileStarted(componentName(update));
    currentFileDone = 0;

    Outcome problem;
    if (!checkPackageLink(update, &problem)) {
        emit failed(problem);
        return;
    }
    QByteArray validator;
    if (!openPackageFile(update, &validator)) {
        emit failed(unwritable(file.errorString()));
        return;
    }
    keptBytes = file.bytesWritten();
    if (keptBytes > 0) {
        downloadedBytes += keptBytes;
        currentFileDone = keptBytes;
        emit progress(percentOf(downloadedBytes, totalBytes));
    }
    download = http.get(packageUrl(update), &file, keptBytes, validator);
    connect(download, &HttpReply::headerReceived, this, &DownloadRun::takePackageHeader);
    connect(download, &HttpReply::progress, this, &DownloadRun::packageProgress);
    connect(download, &HttpReply::finished, this, &DownloadRun::packageFinished);
}

// A cache that cannot be used costs the resumption, not the download: it is reported on the
// standard error output only.
void DownloadRun::openCache()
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
QByteArray DownloadRun::resumableDigest(const Update &update) const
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
bool DownloadRun::openPackageFile(const Update &update, QByteArray *validator)
{
    validator->clear();
    cachedDigest = resumableDigest(update);
    if (!cachedDigest.isEmpty())
        return openCachedPart(update, validator);
    file.setFileName(PackageLink(update.getLink()).archivePath(downloadDir));
    // Whatever stops these stops the open below, which then says why.
    (void)QDir().mkpath(QFileInfo(file.fileName()).absolutePath());
    (void)QFile::remove(file.fileName());
    return file.open(QIODevice::ReadWrite | QIODevice::NewOnly);
}

// A part is continued only with its validator and while it is shorter than the package; its kept
// bytes are digested from the file first. Anything else is discarded and the part starts anew.
bool DownloadRun::openCachedPart(const Update &update, QByteArray *validator)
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
void DownloadRun::takePackageHeader(const HttpResponseHeader &header)
{
    if (cachedDigest.isEmpty() || header.bodyOffset() != 0)
        return;
    if (keptBytes > 0) {
        if (!file.restart()) {
            refusePackage(unwritable(file.errorString()));
            return;
        }
        downloadedBytes -= keptBytes;
        currentFileDone = 0;
        keptBytes = 0;
    }
    if (!cache.keepValidator(cachedDigest, header.validator()))
        qWarning("This download will not resume: %s", qPrintable(cache.errorString()));
}

// Verifies the package that has just arrived before anything else is fetched, and keeps its file
// open: the installation reads the bytes verified here, whatever stands under the file's name by
// then.
void DownloadRun::getNextUpdate()
{
    FileDescriptor verified(::dup(file.handle()));
    const QString unkept = verified.isOpen() ? QString() : qt_error_string(errno);
    file.close();
    Outcome problem;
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
        refusePackage(unwritable(unkept));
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

void DownloadRun::advance()
{
    ++currentUpdate;
    if (currentUpdate < updates.size()) {
        getCurUpdate();
        return;
    }
    state = Idle;
    emit finished();
}

// The verified delta's files are rebuilt on a thread of its own, as they may take as long as
// extracting a package, in a directory of the download directory made for them.
void DownloadRun::rebuildDelta(FileDescriptor archive)
{
    const Update &update = updates.at(currentUpdate);
    const Update::Delta &delta = chosenDeltas.at(currentUpdate);
    QByteArray workDir = QFile::encodeName(PathGuard::join(downloadDir, "delta-XXXXXX"));
    if (!::mkdtemp(workDir.data())) {
        Outcome unusable = Outcome::about(Outcome::DeltaUnusable, componentName(update));
        unusable.reason = QStringLiteral("cannot make a directory in %1: %2")
                              .arg(downloadDir, qt_error_string(errno));
        giveUpDelta(unusable);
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
    rebuildThread =
        QThread::create([job = rebuild, manifest, root, from, component = componentName(update)] {
            DeltaReconstruction reconstruction(job->archive.get(), manifest, root, from);
            job->rebuilt = reconstruction.run(job->workDir);
            job->problem = Outcome::about(Outcome::DeltaUnusable, component);
            job->problem.reason = reconstruction.errorString();
            job->entries = reconstruction.extractedFiles();
        });
    connect(rebuildThread, &QThread::finished, this, &DownloadRun::finishRebuild);
    rebuildThread->start();
}

// A download cancelled meanwhile ends here; the files rebuilt go with the download directory.
void DownloadRun::finishRebuild()
{
    rebuildThread->wait();
    delete rebuildThread;
    rebuildThread = nullptr;
    const std::shared_ptr<RebuildState> rebuilt = std::move(rebuild);
    if (state != Downloading)
        return;
    if (!rebuilt->rebuilt) {
        QDir(rebuilt->workDir).removeRecursively();
        giveUpDelta(rebuilt->problem);
        return;
    }
    const Update::Delta &delta = chosenDeltas.at(currentUpdate);
    prepared[currentUpdate] = {rebuilt->workDir, PackageLink(delta.link).manifestEntry(),
                               rebuilt->entries};
    // No archive of its own: the installation reads the rebuilt files.
    verifiedPackages.emplace_back();
    advance();
}

// Whatever the delta's download or rebuilding came to, the package is fetched next, in this
// run, without a question to the user: deltaDropped() says why. The progress counts the delta's
// bytes that were fetched, and the package's are added to the total.
void DownloadRun::giveUpDelta(const Outcome &reason)
{
    const Update &update = updates.at(currentUpdate);
    emit deltaDropped(
        deltaNote(Outcome::DeltaAbandoned, update, chosenDeltas.at(currentUpdate), reason));
    dropRequests();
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
    emit progress(percentOf(downloadedBytes, totalBytes));
    // Not from inside the client's signals, which may be what brought the delta down.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (state == Downloading)
                getCurUpdate();
        },
        Qt::QueuedConnection);
}

// A failed GET of a delta is given up for the package; any other failure stops the run.
void DownloadRun::packageFinished()
{
    HttpReply *reply = std::exchange(download, nullptr);
    reply->deleteLater();
    if (!reply->failed()) {
        getNextUpdate();
        return;
    }
    if (chosenDeltas.count(currentUpdate) > 0) {
        giveUpDelta(reply->failure());
        return;
    }
    emit failed(reply->failure());
}

// The percentage is not capped at 100: bodies larger than announced push it past. With nothing
// announced it stays 0.
void DownloadRun::packageProgress(qint64 done)
{
    const qint64 received = keptBytes + done;
    downloadedBytes += received - currentFileDone;
    currentFileDone = received;
    Outcome problem;
    if (!verifier.checkArriving(fetched(currentUpdate), received, &problem)) {
        if (chosenDeltas.count(currentUpdate) > 0)
            giveUpDelta(problem);
        else
            refusePackage(problem);
        return;
    }
    emit progress(percentOf(downloadedBytes, totalBytes));
}

// Ends the requests that are running or waiting, without their ends being reported: the run has
// stopped, or fetches something else instead.
void DownloadRun::dropRequests()
{
    QList<HttpReply *> dropped = std::exchange(heads, {});
    if (download)
        dropped.append(std::exchange(download, nullptr));
    for (HttpReply *reply : std::as_const(dropped)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

// A package must land strictly inside the download directory. The decoded path counts, since
// that is what names the file: "%2e%2e" and "%2f" are ".." and "/" there.
bool DownloadRun::checkPackageLink(const Update &update, Outcome *problem) const
{
    const QString link = RecordText::of(update.getLink());
    const QString name = componentName(update);
    const PackageLink packageLink(update.getLink());
    if (!packageLink.hasServer()) {
        *problem = Outcome::about(Outcome::LinkWithoutServer, name);
        problem->file = link;
        return false;
    }
    const QString target = packageLink.archivePath(downloadDir);
    const bool climbs = packageLink.archiveName().split('/').contains(QStringLiteral(".."));
    if (climbs || target == QDir::cleanPath(downloadDir) ||
        !PathGuard::contains(downloadDir, target)) {
        *problem = Outcome::about(Outcome::LinkOutsideDownloads, name);
        problem->file = link;
        return false;
    }
    return true;
}

// Stops the run for good: the GET still running is ended without a second report, and the
// package file is removed so that nothing can install it, nor a later run continue it.
void DownloadRun::refusePackage(const Outcome &problem)
{
    state = Refused;
    dropRequests();
    file.close();
    if (file.exists() && !file.remove())
        qWarning("Could not remove the refused package %s: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
    if (!cachedDigest.isEmpty())
        cache.discard(cachedDigest);
    emit failed(problem);
}

Outcome DownloadRun::unwritable(const QString &reason) const
{
    Outcome outcome = Outcome::failure(Outcome::PackageUnwritable, file.fileName());
    outcome.reason = reason;
    return outcome;
}

Outcome DownloadRun::deltaNote(Outcome::Kind kind, const Update &update, const Update::Delta &delta,
                               const Outcome &cause)
{
    Outcome note = Outcome::about(kind, componentName(update));
    note.version = RecordText::of(delta.fromVersion);
    note.cause = std::make_shared<const Outcome>(cause);
    return note;
}
