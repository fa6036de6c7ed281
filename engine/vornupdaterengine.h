// The one object that carries a run of the updater: it checks for updates, downloads their
// packages and installs them, and reports through its signals. It asks nothing of the user:
// where a run needs an answer, it stops with a signal and the caller goes on with a slot.
#pragma once

#include "downloadcache.h"
#include "engineconfig.h"
#include "filedescriptor.h"
#include "hashingfile.h"
#include "httpclient.h"
#include "installlog.h"
#include "installrun.h"
#include "outcome.h"
#include "packageverifier.h"
#include "privatedirectory.h"
#include "request.h"
#include "runguard.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QThread>
#include <QVector>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class PackageLink;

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

    // Takes the lock that lets one updater run at a time, and undoes what a run that was killed
    // left in its install roots. Success, AlreadyRunning, StateUnusable, InterruptedRunUndone
    // (the run may go on), or InterruptedRunIncomplete with the files that could not be
    // restored (their backups and journal stay for the next start).
    [[nodiscard]] Outcome prepareRun();
    // Asks the messenger and the update server which updates exist, on a thread of its own, and
    // ends with checkFinished(), an exception there as an InternalError. The update list is
    // emptied at once and filled only on success.
    void checkUpdates();
    bool updatesAvailable() const;
    // The engine keeps ownership: the pointers die with the next check or with the engine.
    QVector<Update *> getUpdates() const;
    // What the last installation run went through, for the summary.
    [[nodiscard]] const InstallLog &installLog() const;
    // Replaces the update list with copies of offered, and the components the messenger
    // reported with installed, as a check would fill them. For tests and tools that drive a
    // download or an installation without an update server.
    void setUpdates(const QList<Update> &offered, const std::vector<Request> &installed = {});
    // Where the packages are stored and unpacked during a run: a directory of this run's own,
    // made with the engine and removed at the end of the installation, or with the engine.
    // Empty when it could not be made.
    QString downloadDirectory() const { return downloadDir.path(); }

    // What the recovery in prepareRun() noted besides its outcome (RunGuard::notes()).
    QList<Outcome> recoveryNotes() const { return runGuard.notes(); }

signals:
    void checkFinished(const Outcome &outcome);
    void downloadProgress(int done);
    void downloadFile(const QString &name);
    void downloadFinished();
    void installProgress(int done);
    void installFile(const QString &name);
    // A package failed; the run waits for rollBack().
    void packageFailed(const Outcome &outcome);
    void rollbackStarted();
    // The packages that could not be undone, one outcome each; the run then ends.
    void rollbackFinished(const QList<Outcome> &failures);
    void installFinished();
    // The download stopped for good: a package, its link or its file failed, or a request did.
    void downloadFailed(const Outcome &outcome);
    // A DeltaSkipped or DeltaAbandoned note: the package is fetched instead of the delta.
    void deltaDropped(const Outcome &note);
    // Something unforeseen stopped the installation run (InternalError). The run has ended.
    void crashed(const Outcome &outcome);

public slots:
    void beginDownload();
    void abortDownload();
    // Starts the installation of the downloaded packages. It ends either with installFinished()
    // or, when a package fails, with packageFailed().
    void installUpdates();
    // Undoes the run after packageFailed(), then ends it with rollbackFinished() and
    // installFinished().
    void rollBack();

private slots:
    void requestFinished(int id, bool failed);
    void dataReadProgress(qint64 done, qint64 total);
    void responseHeaderReceived(const HttpResponseHeader &resp);

private:
    struct CheckState;
    struct RebuildState;

    void finishCheck();
    void getUpdatesSize();
    void downloadUpdates();
    void chooseDeltas();
    [[nodiscard]] std::optional<Update::Delta> deltaFor(const Update &update) const;
    [[nodiscard]] Update fetched(qsizetype index) const;
    void getCurUpdate();
    void openCache();
    [[nodiscard]] QByteArray resumableDigest(const Update &update) const;
    [[nodiscard]] bool openPackageFile(const Update &update, QByteArray *validator);
    [[nodiscard]] bool openCachedPart(const Update &update, QByteArray *validator);
    void takePackageHeader(const HttpResponseHeader &resp);
    void getNextUpdate();
    void advance();
    void rebuildDelta(FileDescriptor archive);
    void finishRebuild();
    void giveUpDelta(const Outcome &reason);
    [[nodiscard]] bool checkPackageLink(const Update &update, Outcome *problem) const;
    void refusePackage(const Outcome &problem);
    [[nodiscard]] Outcome unwritable(const QString &reason) const;
    [[nodiscard]] static Outcome deltaNote(Outcome::Kind kind, const Update &update,
                                           const Update::Delta &delta, const Outcome &cause);
    void clearUpdates();
    void startInstallRun(const Outcome &locked);
    void packageStarted(int index);
    void packageInstalled(int index, QStringList files);
    void completeInstallation(const QList<Outcome> &kept);
    void rollbackProgress(int undone);
    void finishRollback(const QList<Outcome> &failures);
    void endInstallRun();
    void stopCrashedInstallRun(const Outcome &outcome);
    [[nodiscard]] static QString stateDirectory(const EngineConfig &config);

    EngineConfig config;
    std::unique_ptr<QTcpSocket> socket;
    std::shared_ptr<CheckState> check;
    QThread *checkThread = nullptr;
    HttpClient http;
    InstallLog log;
    PackageVerifier verifier;
    // Digests the package as it is written, so that it is verified without reading it back.
    HashingFile file;
    // Keeps what arrived of a download that ends early; closed when there is none or it cannot
    // be used, and every download then starts from zero in the download directory.
    DownloadCache cache;
    // The published digest of the package being fetched into the cache; empty when it is
    // fetched into the download directory.
    QByteArray cachedDigest;
    // What the cache held of the package being fetched when this run's request for it began.
    qint64 keptBytes = 0;
    // Each verified package's file, open, in list order, for the installation to read.
    std::vector<FileDescriptor> verifiedPackages;
    QVector<Update *> updates;
    // By list index, the delta that is fetched instead of the package: one whose from-version
    // is what the messenger reported as installed. Gone once the delta has failed.
    std::map<qsizetype, Update::Delta> chosenDeltas;
    // By list index, the deltas whose files are rebuilt and ready to be installed.
    std::map<int, InstallRun::Prepared> preparedDeltas;
    // The thread that rebuilds the delta just verified, and what it hands back.
    QThread *rebuildThread = nullptr;
    std::shared_ptr<RebuildState> rebuild;
    // Set while a request is ended on purpose to fetch the full package instead of a delta.
    bool droppingDelta = false;
    // What the messenger's query listed, kept from the check for the downgrade check.
    std::vector<Request> installed;
    int currentUpdate = 0;
    PrivateDirectory downloadDir;
    qint64 currentFileDone = 0;
    qint64 downloadedBytes = 0;
    qint64 totalBytes = 0;
    // How many HEAD answers the sizing has counted; they come in list order.
    qsizetype sizedUpdates = 0;
    int downloadRequestId = 0;
    DownloadState downloadState = StateIdle;
    RunGuard runGuard;
    QThread installThread;
    InstallRun *installRun = nullptr;
};
