// Accepting clients within the shared connection connections.
#include "serverworker.h"

#include "connectionslots.h"
#include "serverlog.h"

#include <QTcpSocket>

ServerWorker::ServerWorker(const SharedCatalogue &catalogue, ConnectionSlots &connections,
                           const ClientLimits &limits, ServerLog &log)
    : catalogue(catalogue)
    , connections(connections)
    , limits(limits)
    , log(log)
    , server(this)
{
    connect(&server, &QTcpServer::newConnection, this, &ServerWorker::acceptClients);
}

bool ServerWorker::start(qintptr listeningSocket)
{
    return server.setSocketDescriptor(listeningSocket);
}

void ServerWorker::acceptClients()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        const QHostAddress address = socket->peerAddress();
        const ConnectionSlots::Refusal refusal = connections.take(address);
        if (refusal != ConnectionSlots::Refusal::None) {
            const QString peer =
                QStringLiteral("%1:%2").arg(address.toString()).arg(socket->peerPort());
            log.client(peer, refusal == ConnectionSlots::Refusal::ServerFull
                                 ? QStringLiteral("refused: %1 clients are connected")
                                       .arg(connections.maxClients())
                                 : QStringLiteral("refused: %1 connections from this address")
                                       .arg(connections.maxPerAddress()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *client = new ClientConnection(socket, catalogue, limits, log, this);
        connect(client, &ClientConnection::finished, this, [this, client, address] {
            connections.release(address);
            client->deleteLater();
        });
    }
}
