// The download of a run's packages: sizes them, fetches each one, or its delta where one applies
// to the installed version, verifies it while it arrives and once it is there, and keeps each
// verified file open for the installation. It asks nothing of the user and reports through its
// signals; a package that fails stops it for good.
#pragma once

#include "downloadcache.h"
#include "engineconfig.h"
#include "filedescriptor.h"
#include "hashingfile.h"
#include "httpclient.h"
#include "installrun.h"
#include "outcome.h"
#include "packageverifier.h"
#include "request.h"
#include "update.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class DownloadRun : public QObject
{
    Q_OBJECT

public:
    // updates are fetched in list order into downloadDir, a directory of the run's own;
    // installed is what the messenger reported, which decides the deltas and, with an update
    // key, refuses older packages.
    DownloadRun(const EngineConfig &config, QList<Update> updates, std::vector<Request> installed,
                const QString &downloadDir, QObject *parent = nullptr);
    ~DownloadRun() override;

    // Checks every link and every package's published facts, then sizes and fetches the
    // packages. Ends with finished() or failed().
    void start();
    // Ends the download without a failure being reported.
    void abort();

    // After finished(): each verified package's file, open, in list order, and by list index the
    // deltas whose files were rebuilt instead. The run no longer holds them.
    [[nodiscard]] std::vector<FileDescriptor> takeVerifiedPackages();
    [[nodiscard]] std::map<int, InstallRun::Prepared> preparedDeltas() const { return prepared; }

signals:
    // The percentage of the bytes announced; not capped at 100.
    void progress(int done);
    void fileStarted(const QString &name);
    void finished();
    void failed(const Outcome &outcome);
    // A DeltaSkipped or DeltaAbandoned note: the package is fetched instead of the delta.
    void deltaDropped(const Outcome &note);

private:
    enum State {
        Idle,
        Sizing,
        Downloading,
        Aborted,
        // A package failed verification; the run has stopped.
        Refused
    };
    struct RebuildState;

    void sizeUpdates();
    void chooseDeltas();
    [[nodiscard]] std::optional<Update::Delta> deltaFor(const Update &update) const;
    [[nodiscard]] Update fetched(qsizetype index) const;
    void downloadUpdates();
    void getCurUpdate();
    void openCache();
    [[nodiscard]] QByteArray resumableDigest(const Update &update) const;
    [[nodiscard]] bool openPackageFile(const Update &update, QByteArray *validator);
    [[nodiscard]] bool openCachedPart(const Update &update, QByteArray *validator);
    [[nodiscard]] QUrl packageUrl(const Update &update) const;
    void countSize(qsizetype index, const HttpResponseHeader &header);
    void sizingFinished(HttpReply *reply);
    void takePackageHeader(const HttpResponseHeader &header);
    void packageProgress(qint64 done);
    void packageFinished();
    void dropRequests();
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

    const EngineConfig config;
    const QList<Update> updates;
    const std::vector<Request> installed;
    const QString downloadDir;
    HttpClient http;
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
    std::vector<FileDescriptor> verifiedPackages;
    // By list index, the delta that is fetched instead of the package: one whose from-version
    // is what the messenger reported as installed. Gone once the delta has failed.
    std::map<qsizetype, Update::Delta> chosenDeltas;
    std::map<int, InstallRun::Prepared> prepared;
    // The thread that rebuilds the delta just verified, and what it hands back.
    QThread *rebuildThread = nullptr;
    std::shared_ptr<RebuildState> rebuild;
    int currentUpdate = 0;
    qint64 currentFileDone = 0;
    qint64 downloadedBytes = 0;
    qint64 totalBytes = 0;
    // The sizing's HEADs that have not finished, in list order.
    QList<HttpReply *> heads;
    // The GET of the package or delta being fetched; null between them.
    HttpReply *download = nullptr;
    State state = Idle;
};
