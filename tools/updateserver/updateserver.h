// The update server: worker threads that accept clients on one address and port and answer
// their update queries from the catalogue, which this object reloads, for all of them at once,
// on request, when the catalogue directory reports a change, and when a periodic rescan finds
// one that no watch reports (a directory replaced by a rename, shared storage written by other
// hosts).
#pragma once

#include "clientconnection.h"
#include "connectionslots.h"
#include "refusalsummary.h"
#include "sharedcatalogue.h"

#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QTimer>

#include <memory>
#include <thread>
#include <vector>

class ServerLog;
class ServerWorker;

class UpdateServer : public QObject
{
    Q_OBJECT

public:
    // rescanMs 0: no periodic rescan.
    UpdateServer(const QString &catalogueDirectory, std::shared_ptr<const Catalogue> catalogue,
                 const ClientLimits &limits, ConnectionSlots &connections, ServerLog &log,
                 int rescanMs, QObject *parent = nullptr);
    ~UpdateServer() override;

    // Opens the port for worker threads (port 0: a free one) and starts them. On failure no
    // worker runs.
    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port, int workers,
                              QString &error);
    quint16 port() const { return listeningPort; }

    // Loads the catalogue again, whether it changed or not (cause names why in the log). A
    // catalogue that no longer loads is logged and the last good one stays in service.
    void reload(const QString &cause);

private:
    [[nodiscard]] bool startWorker(int listeningSocket, QString &error);
    void stopWorkers();
    void reloadIfChanged(const QString &cause);
    void load(const QString &cause, const QByteArray &seen);
    void watchCatalogue();

    QString catalogueDirectory;
    SharedCatalogue catalogue;
    ClientLimits limits;
    ConnectionSlots &connections;
    ServerLog &log;
    RefusalSummary refusals;
    // The digest of the catalogue directory as the last load found it, loaded or not, so that
    // a change is loaded once and an unchanged directory not again.
    QByteArray lastSeenDigest;
    quint16 listeningPort = 0;
    std::vector<std::unique_ptr<ServerWorker>> workers;
    std::vector<std::thread> threads;
    QFileSystemWatcher watcher;
    QTimer reloadDelay;
    QTimer rescan;
    QTimer logFlush;
    QTimer refusalReport;
};
