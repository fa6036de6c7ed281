// One worker of the update server: its own thread and event loop, accepting clients on its own
// listening socket (all workers listen on one port) and answering them.
#pragma once

#include "clientconnection.h"

#include <QObject>
#include <QTcpServer>

class ConnectionSlots;
class ServerLog;
class SharedCatalogue;

class ServerWorker : public QObject
{
    Q_OBJECT

public:
    // The catalogue, the connection slots and the log are shared with the other workers and must
    // outlive this one.
    ServerWorker(const SharedCatalogue &catalogue, ConnectionSlots &connections,
                 const ClientLimits &limits, ServerLog &log);

    // Starts accepting on the listening socket descriptor, which it then owns. Call it in the
    // worker's thread.
    [[nodiscard]] bool start(qintptr listeningSocket);

private:
    void acceptClients();

    const SharedCatalogue &catalogue;
    ConnectionSlots &connections;
    ClientLimits limits;
    ServerLog &log;
    QTcpServer server;
};
