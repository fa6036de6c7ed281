// The update server: accepts clients on one address and port and answers their update queries
// from the catalogue, which it reloads when the catalogue directory changes.
#pragma once

#include "catalogue.h"
#include "clientconnection.h"

#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

class UpdateServer : public QObject
{
    Q_OBJECT

public:
    UpdateServer(const QString &catalogueDirectory, const Catalogue &catalogue,
                 const ClientLimits &limits, int maxClients, QObject *parent = nullptr);

    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port, QString &error);
    quint16 port() const { return server.serverPort(); }

private:
    void acceptClients();
    void reloadCatalogue();
    void watchDescriptions();

    QString catalogueDirectory;
    Catalogue catalogue;
    ClientLimits limits;
    int maxClients;
    int clients = 0;
    QTcpServer server;
    QFileSystemWatcher watcher;
    QTimer reloadDelay;
};
