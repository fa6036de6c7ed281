// The one object that carries a run of the updater.
#include "vornupdaterengine.h"

#include "messageboxhandler.h"
#include "messengerquery.h"
#include "removedir.h"
#include "update.h"
#include "updateexchange.h"
#include "updatereply.h"
#include "vornupdatepackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QProcess>
#include <QStandardPaths>

#include <limits>

#include <unistd.h>

namespace {

// Names are 8-bit text read one Latin-1 character per byte, embedded zeros included.
QString componentName(const Update &update)
{
    const std::string &name = update.getName();
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QString updateTitle()
{
    return QCoreApplication::translate("translation", "Update", "nc");
}

} // namespace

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
    closeDownloadDir();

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
    const QByteArray request = MessengerQuery::requestFrom(MessengerQuery::run(
        config.applicationDir, config.messengerTimeLimitMs, config.messengerOutputLimit));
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
    QString unsafe;
    if (!updates.isEmpty() && !checkDownloadDir(&unsafe)) {
        emit error(unsafe);
        return;
    }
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

// Installs the downloaded packages in list order, stopping at the first that fails. Every
// package object lives until the run ends: a rollback needs the backups each one recorded. The
// run ends either way with installFinished(), log and installComplete already final, and then
// removes the download directory.
namespace {

constexpr QFile::Permissions othersAccess = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

} // namespace

// The download directory has a fixed name in the shared temporary directory, and the packages
// and their extracted files wait there before they are installed: nobody else may read or
// change them meanwhile.
void VornUpdaterEngine::closeDownloadDir() const
{
    const QFileInfo dir(QDir::cleanPath(downloadDir));
    if (dir.isDir() && !dir.isSymLink() && dir.ownerId() == ::geteuid())
        QFile::setPermissions(dir.filePath(), dir.permissions() & ~othersAccess);
}

// Another user may have made the directory first, or put a link in its place, to swap a package
// or its files between download and installation. Only a real directory of this user's, closed to
// everybody else, is used.
bool VornUpdaterEngine::checkDownloadDir(QString *problem) const
{
    const QFileInfo dir(QDir::cleanPath(downloadDir));
    const bool missing = !dir.isSymLink() && !dir.exists();
    if (missing)
        return true; // storing the first package fails and says why
    if (!dir.isSymLink() && dir.isDir() && dir.ownerId() == ::geteuid() &&
        !(dir.permissions() & othersAccess))
        return true;
    *problem = QCoreApplication::translate(
                   "translation",
                   "The download directory %1 is not a private directory of this user, so "
                   "packages cannot be stored there safely. Remove it and try again.",
                   "nc")
                   .arg(dir.filePath());
    return false;
}

void VornUpdaterEngine::installUpdates()
{
    std::vector<std::unique_ptr<VornUpdatePackage>> packages;
    const int count = int(updates.size());
    for (int index = 0; index < count; ++index) {
        Update *update = updates.at(index);
        packages.push_back(std::make_unique<VornUpdatePackage>(update));
        const QString name = componentName(*update);
        QString errorText;
        if (!installPackage(*packages.back(), name, errorText)) {
            failInstallation(name, errorText, packages);
            return;
        }
        emit installProgress(100 * (index + 1) / count);
    }
    completeInstallation();
}

// Announces the package, logs its heading and installs it; on success logs its extracted files
// sorted. False when the package failed (its installer has already told the user why).
bool VornUpdaterEngine::installPackage(VornUpdatePackage &package, const QString &name,
                                       QString &errorText)
{
    emit installFile(name);
    log += QCoreApplication::translate("translation", "Installing package %1:",
                                       "status information about currently installed package")
               .arg(name) +
           "\n";
    QStringList files;
    if (!package.install(downloadDir, errorText, files))
        return false;
    files.sort();
    log += files.join("\n") + "\n\n";
    return true;
}

// The fix-up script gets the application directory as one argument, never through a shell
// command line, so a directory with blanks or quotes stays intact. A missing or failing script
// is not the run's concern.
void VornUpdaterEngine::completeInstallation()
{
    installComplete = true;
    const QString applicationDir = config.applicationDir;
    QProcess::execute(QStringLiteral("sh"), {applicationDir + "/fix.sh", applicationDir});
    emit installFinished();
    removeDir(downloadDir);
}

// Asks whether to retry, puts back what the run changed, reports the failure and, on Retry,
// starts a fresh updater once the download directory is gone.
void VornUpdaterEngine::failInstallation(
    const QString &name, const QString &errorText,
    const std::vector<std::unique_ptr<VornUpdatePackage>> &packages)
{
    QString message =
        QCoreApplication::translate("translation", "Failed installing package ", "nc") + name;
    if (!errorText.isEmpty())
        message += "\n" + errorText;
    const MessageBoxHandler::Button answer = MessageBoxHandler::warning(
        updateTitle(), message, MessageBoxHandler::Abort | MessageBoxHandler::Retry,
        MessageBoxHandler::Retry);

    emit installFile(
        QCoreApplication::translate("translation", "Rollback update",
                                    "restoring application to state before installing update"));
    emit installProgress(0);
    rollBack(packages);

    log = QStringLiteral("An error occured while installing updates");
    emit installFinished();
    removeDir(downloadDir);
    if (answer == MessageBoxHandler::Retry)
        restartUpdater();
}

// Undoes the packages last installed first: when two packages replaced the same file, the later
// one's backup holds the earlier one's version, and only this order ends at the file as it stood
// before the run. Progress climbs over all list entries, those never reached included. A package
// that cannot be undone is reported and the application asked to quit, but the others are still
// undone.
void VornUpdaterEngine::rollBack(const std::vector<std::unique_ptr<VornUpdatePackage>> &packages)
{
    const int count = int(updates.size());
    for (int undone = 1; undone <= count; ++undone) {
        const size_t index = size_t(count - undone);
        if (index < packages.size() && !packages[index]->unwind(downloadDir)) {
            MessageBoxHandler::critical(
                updateTitle(),
                QCoreApplication::translate(
                    "translation",
                    "An error occured while rolling back update progress. Software may not work "
                    "properly. Try reinstalling whole application",
                    "nc"),
                MessageBoxHandler::Ok, MessageBoxHandler::NoButton);
            QCoreApplication::quit();
        }
        emit installProgress(100 * undone / count);
    }
}

// The new updater gets the complete argument list, the program path as its first element
// included; the start-up code finds its options anywhere in it.
void VornUpdaterEngine::restartUpdater()
{
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                 QCoreApplication::arguments()))
        qWarning("Cannot restart the updater %s",
                 qUtf8Printable(QCoreApplication::applicationFilePath()));
    QCoreApplication::quit();
}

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
