// The update server: worker threads that accept clients on one address and port and answer
// their update queries from the catalogue, which this object reloads, for all of them at once,
// when the catalogue directory changes.
#pragma once

#include "clientconnection.h"
#include "connectionslots.h"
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
    UpdateServer(const QString &catalogueDirectory, std::shared_ptr<const Catalogue> catalogue,
                 const ClientLimits &limits, ConnectionSlots &connections, ServerLog &log,
                 QObject *parent = nullptr);
    ~UpdateServer() override;

    // Opens the port for worker threads (port 0: a free one) and starts them. On failure no
    // worker runs.
    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port, int workers,
                              QString &error);
    quint16 port() const { return listeningPort; }

private:
    [[nodiscard]] bool startWorker(int listeningSocket, QString &error);
    void stopWorkers();
    void reloadCatalogue();
    void watchDescriptions();

    QString catalogueDirectory;
    SharedCatalogue catalogue;
    ClientLimits limits;
    ConnectionSlots &connections;
    ServerLog &log;
    quint16 listeningPort = 0;
    std::vector<std::unique_ptr<ServerWorker>> workers;
    std::vector<std::thread> threads;
    QFileSystemWatcher watcher;
    QTimer reloadDelay;
    QTimer logFlush;
};
