// The one object that carries a run of the updater: it checks for updates, downloads their
// packages and installs them, and reports through its signals.
#pragma once

#include "engineconfig.h"
#include "hashingfile.h"
#include "httpclient.h"
#include "packageverifier.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <QVector>

#include <memory>
#include <vector>

class Update;
class VornUpdatePackage;

class VornUpdaterEngine : public QObject
{
    Q_OBJECT

public:
    enum DownloadState {
        StateIdle = 0,
        StateSizing = 1,
        StateDownloading = 2,
        StateAborted = 3,
        // A package failed verification; the run has stopped.
        StateRefused = 4
    };

    VornUpdaterEngine();
    explicit VornUpdaterEngine(const EngineConfig &config);
    ~VornUpdaterEngine() override;

    // Asks the messenger and the update server which updates exist. False after an error that
    // has already been shown to the user; the update list is then empty.
    bool checkUpdates();
    bool updatesAvailable() const;
    // The engine keeps ownership: the pointers die with the next check or with the engine.
    QVector<Update *> getUpdates() const;
    QString getLog() const;
    // Replaces the update list with copies of offered, as a check would fill it. For tests and
    // tools that drive a download or an installation without an update server.
    void setUpdates(const QList<Update> &offered);

    // Set once an installation run has gone through every package.
    bool installComplete = false;

signals:
    void downloadProgress(int done);
    void downloadFile(const QString &name);
    void downloadFinished();
    void installProgress(int done);
    void installFile(const QString &name);
    void installFinished();
    void error(const QString &str);

public slots:
    void beginDownload();
    void abortDownload();
    void installUpdates();

private slots:
    void requestFinished(int id, bool failed);
    void dataReadProgress(qint64 done, qint64 total);
    void responseHeaderReceived(const HttpResponseHeader &resp);

private:
    void getUpdatesSize();
    void downloadUpdates();
    void getCurUpdate();
    void getNextUpdate();
    static QUrl packageUrl(const Update &update);
    QString packagePath(const QUrl &url) const;
    [[nodiscard]] bool checkPackageLink(const Update &update, QString *problem) const;
    void closeDownloadDir() const;
    [[nodiscard]] bool checkDownloadDir(QString *problem) const;
    void refusePackage(const QString &problem);
    void clearUpdates();
    void showCheckError(const QString &text);
    [[nodiscard]] bool installPackage(VornUpdatePackage &package, const QString &name,
                                      QString &errorText);
    void completeInstallation();
    void failInstallation(const QString &name, const QString &errorText,
                          const std::vector<std::unique_ptr<VornUpdatePackage>> &packages);
    void rollBack(const std::vector<std::unique_ptr<VornUpdatePackage>> &packages);
    static void restartUpdater();

    EngineConfig config;
    QTcpSocket socket;
    HttpClient http;
    QString log;
    PackageVerifier verifier;
    // Digests the package as it is written, so that it is verified without reading it back.
    HashingFile file;
    QVector<Update *> updates;
    int currentUpdate = 0;
    QString downloadDir;
    qint64 currentFileDone = 0;
    qint64 downloadedBytes = 0;
    qint64 totalBytes = 0;
    int downloadRequestId = 0;
    DownloadState downloadState = StateIdle;
};
