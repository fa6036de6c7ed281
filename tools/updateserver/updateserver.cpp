// Accepting clients and keeping the catalogue current.
#include "updateserver.h"

#include <QDir>
#include <QTcpSocket>

#include <cstdio>

namespace {

void logLine(const QString &text)
{
    std::fputs(QStringLiteral("vorn-update-server: %1\n").arg(text).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

UpdateServer::UpdateServer(const QString &catalogueDirectory, const Catalogue &catalogue,
                           const ClientLimits &limits, int maxClients, QObject *parent)
    : QObject(parent)
    , catalogueDirectory(catalogueDirectory)
    , catalogue(catalogue)
    , limits(limits)
    , maxClients(maxClients)
{
    connect(&server, &QTcpServer::newConnection, this, &UpdateServer::acceptClients);
    // Publishing writes several files; one reload after the burst sees them all.
    reloadDelay.setSingleShot(true);
    reloadDelay.setInterval(200);
    connect(&reloadDelay, &QTimer::timeout, this, &UpdateServer::reloadCatalogue);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, &reloadDelay,
            qOverload<>(&QTimer::start));
    connect(&watcher, &QFileSystemWatcher::fileChanged, &reloadDelay, qOverload<>(&QTimer::start));
    watcher.addPath(catalogueDirectory);
    watchDescriptions();
}

// Files replaced by a rename drop out of the watch list, so the current ones are watched anew.
void UpdateServer::watchDescriptions()
{
    const QStringList watched = watcher.files();
    if (!watched.isEmpty())
        watcher.removePaths(watched);
    const QDir dir(catalogueDirectory);
    for (const QString &name : dir.entryList({Catalogue::descriptionPattern}, QDir::Files))
        watcher.addPath(dir.filePath(name));
}

bool UpdateServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (!server.listen(address, port)) {
        error = server.errorString();
        return false;
    }
    return true;
}

void UpdateServer::acceptClients()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (clients >= maxClients) {
            logLine(QStringLiteral("%1:%2 refused: %3 clients are connected")
                        .arg(socket->peerAddress().toString())
                        .arg(socket->peerPort())
                        .arg(clients));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++clients;
        auto *client = new ClientConnection(socket, catalogue, limits, this);
        connect(client, &ClientConnection::finished, this, [this, client] {
            --clients;
            client->deleteLater();
        });
    }
}

// A catalogue that no longer loads is reported and the last good one stays in service.
void UpdateServer::reloadCatalogue()
{
    Catalogue reloaded;
    QStringList problems;
    QStringList warnings;
    const bool loaded = reloaded.load(catalogueDirectory, problems, warnings);
    for (const QString &text : warnings)
        logLine(QStringLiteral("warning: %1").arg(text));
    for (const QString &text : problems)
        logLine(text);
    watchDescriptions();
    if (!loaded) {
        logLine(QStringLiteral("catalogue not reloaded; still serving %1 updates")
                    .arg(catalogue.size()));
        return;
    }
    catalogue = std::move(reloaded);
    logLine(QStringLiteral("catalogue reloaded: %1 updates").arg(catalogue.size()));
}
