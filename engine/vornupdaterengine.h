// The one object that carries a run of the updater: it checks for updates, downloads their
// packages and installs them, and reports through its signals. It asks nothing of the user:
// where a run needs an answer, it stops with a signal and the caller goes on with a slot.
#pragma once

#include "engineconfig.h"
#include "filedescriptor.h"
#include "installlog.h"
#include "installrun.h"
#include "outcome.h"
#include "privatedirectory.h"
#include "request.h"
#include "runguard.h"
#include "update.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <vector>

class DownloadRun;

class VornUpdaterEngine : public QObject
{
    Q_OBJECT

public:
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
    [[nodiscard]] const QList<Update> &getUpdates() const;
    // What the last installation run went through, for the summary.
    [[nodiscard]] const InstallLog &getLog() const;
    // Whether the last installation run went through every package and committed.
    [[nodiscard]] bool installComplete() const { return log.complete; }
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
    void error(const Outcome &outcome);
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

private:
    struct CheckState;

    void finishCheck();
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
    std::shared_ptr<CheckState> check;
    QThread *checkThread = nullptr;
    // The update server's connection stays open, unused, until the next check or the engine's
    // end.
    FileDescriptor serverConnection;
    QList<Update> updates;
    // What the messenger's query listed, kept from the check for the downgrade check.
    std::vector<Request> installed;
    PrivateDirectory downloadDir;
    // The download of the packages, from beginDownload() to the next check.
    std::unique_ptr<DownloadRun> download;
    RunGuard runGuard;
    QThread installThread;
    InstallRun *installRun = nullptr;
    InstallLog log;
};
