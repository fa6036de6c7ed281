// The one object that carries a run of the updater.
#include "vornupdaterengine.h"

#include "messageboxhandler.h"
#include "messengerquery.h"
#include "update.h"
#include "updateexchange.h"
#include "updatereply.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QStandardPaths>

#include <limits>

VornUpdaterEngine::VornUpdaterEngine()
    : VornUpdaterEngine(EngineConfig::compiledIn())
{
}

VornUpdaterEngine::VornUpdaterEngine(const EngineConfig &config)
    : config(config)
    , verifier(config.updatePublicKey)
{
    // The trailing slash is part of the value: package paths are derived from it as plain text.
    downloadDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/vupdates/";
    // A directory that cannot be created shows up as a download error when a package is stored.
    QDir().mkpath(downloadDir);

    http.setTransferTimeout(config.packageStallLimitMs);
    connect(&http, &HttpClient::requestFinished, this, &VornUpdaterEngine::requestFinished);
    connect(&http, &HttpClient::dataReadProgress, this, &VornUpdaterEngine::dataReadProgress);
    connect(&http, &HttpClient::responseHeaderReceived, this,
            &VornUpdaterEngine::responseHeaderReceived);
}

VornUpdaterEngine::~VornUpdaterEngine()
{
    clearUpdates();
}

bool VornUpdaterEngine::checkUpdates()
{
    const QByteArray request = MessengerQuery::requestFrom(
        MessengerQuery::run(config.applicationDir, config.messengerTimeLimitMs));
    // Before the connection attempt, so that a failed check leaves no updates behind.
    clearUpdates();

    QDomDocument reply;
    switch (UpdateExchange::run(socket, config, request, &reply)) {
    case UpdateExchange::NotConnected:
        showCheckError(QCoreApplication::translate(
            "translation", "Couldn't connect to update server. Check your internet connection.",
            "nc"));
        return false;
    case UpdateExchange::CommunicationFailed:
        showCheckError(QCoreApplication::translate("translation",
                                                   "An error occured while comunicating update "
                                                   "server. Check your internet connection.",
                                                   "nc"));
        return false;
    case UpdateExchange::Replied:
        break;
    }
    for (const Update &update : UpdateReply::updatesFrom(reply))
        updates.append(new Update(update));
    return true;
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

void VornUpdaterEngine::setUpdates(const QList<Update> &offered)
{
    clearUpdates();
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
// store its package outside the download directory, or a package whose published facts fail
// verification (unreadable, or unsigned where a signature is required), stops the run before
// anything is fetched.
void VornUpdaterEngine::getUpdatesSize()
{
    for (const Update *update : std::as_const(updates)) {
        QString problem;
        if (!checkPackageLink(*update, &problem) || !verifier.checkPublished(*update, &problem)) {
            emit error(problem);
            return;
        }
    }
    for (const Update *update : std::as_const(updates)) {
        const QUrl url = packageUrl(*update);
        http.setHost(url.host(), config.packagePort);
        http.head(url.path(QUrl::FullyEncoded));
    }
}

void VornUpdaterEngine::downloadUpdates()
{
    currentUpdate = 0;
    downloadState = StateDownloading;
    getCurUpdate();
}

// Announces the package, then opens its file and queues its GET. A file that cannot be opened
// stops the run with an error; no request is made for it.
void VornUpdaterEngine::getCurUpdate()
{
    const Update &update = *updates.at(currentUpdate);
    const QUrl url = packageUrl(update);
    emit downloadFile(QString::fromLatin1(update.getName()));
    currentFileDone = 0;

    QString problem;
    if (!checkPackageLink(update, &problem)) {
        emit error(problem);
        return;
    }
    file.setFileName(packagePath(url));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit error(
            QCoreApplication::translate("translation", "Cannot write the package file %1: %2", "nc")
                .arg(file.fileName(), file.errorString()));
        return;
    }
    http.setHost(url.host(), config.packagePort);
    downloadRequestId = http.get(url.path(QUrl::FullyEncoded), &file);
}

// Verifies the package that has just arrived before anything else is fetched.
void VornUpdaterEngine::getNextUpdate()
{
    file.close();
    QString problem;
    if (!verifier.checkReceived(*updates.at(currentUpdate), file.bytesWritten(), file.sha256(),
                                &problem)) {
        refusePackage(problem);
        return;
    }
    ++currentUpdate;
    if (currentUpdate < updates.size()) {
        getCurUpdate();
        return;
    }
    downloadState = StateIdle;
    emit downloadFinished();
}

void VornUpdaterEngine::requestFinished(int id, bool failed)
{
    if (failed) {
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
    downloadedBytes += done - currentFileDone;
    currentFileDone = done;
    QString problem;
    if (downloadState == StateDownloading &&
        !verifier.checkArriving(*updates.at(currentUpdate), done, &problem)) {
        refusePackage(problem);
        return;
    }
    const qint64 percent = totalBytes > 0 ? downloadedBytes * 100 / totalBytes : 0;
    emit downloadProgress(int(qMin<qint64>(percent, std::numeric_limits<int>::max())));
}

// During sizing, adds up the announced sizes; the header of the last HEAD starts the GETs,
// which queue up behind it.
void VornUpdaterEngine::responseHeaderReceived(const HttpResponseHeader &resp)
{
    if (downloadState != StateSizing)
        return;
    totalBytes += resp.contentLength();
    if (!http.hasPendingRequests())
        downloadUpdates();
}

// A link is read one Latin-1 character per byte; of it only the host and the path are used.
QUrl VornUpdaterEngine::packageUrl(const Update &update)
{
    return QUrl(QString::fromLatin1(update.getLink()), QUrl::TolerantMode);
}

// Joined as plain text, so the doubled separators stay; no sub-directory is created.
QString VornUpdaterEngine::packagePath(const QUrl &url) const
{
    return QStringLiteral("%1/%2").arg(downloadDir, url.path(QUrl::FullyDecoded));
}

// A package must land strictly inside the download directory. The decoded path counts, since
// that is what names the file: "%2e%2e" and "%2f" are ".." and "/" there.
bool VornUpdaterEngine::checkPackageLink(const Update &update, QString *problem) const
{
    const QString link = QString::fromLatin1(update.getLink());
    const QString name = QString::fromLatin1(update.getName());
    const QUrl url = packageUrl(update);
    if (!url.isValid() || url.host().isEmpty()) {
        *problem = QCoreApplication::translate(
                       "translation", "The package of %1 has a link without a server: %2", "nc")
                       .arg(name, link);
        return false;
    }
    const QString path = url.path(QUrl::FullyDecoded);
    const QString root = QDir::cleanPath(downloadDir) + QLatin1Char('/');
    const QString target = QDir::cleanPath(packagePath(url));
    const bool climbs = path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    if (climbs || !target.startsWith(root)) {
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
// package file is removed so that nothing can install it.
void VornUpdaterEngine::refusePackage(const QString &problem)
{
    downloadState = StateRefused;
    http.abort();
    file.close();
    if (file.exists() && !file.remove())
        qWarning("Could not remove the refused package %s: %s", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
    emit error(problem);
}

void VornUpdaterEngine::installUpdates() {}

void VornUpdaterEngine::showCheckError(const QString &text)
{
    MessageBoxHandler::critical(QCoreApplication::translate("translation", "Check updates", "nc"),
                                text, MessageBoxHandler::Ok, MessageBoxHandler::Ok);
}

void VornUpdaterEngine::clearUpdates()
{
    qDeleteAll(updates);
    updates.clear();
}
