// An HTTP server inside the test process whose answers the test writes itself, for what a real
// server does not do on demand: pacing a body, leaving out headers, closing early, silence.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        // As sent: a path for a server, an absolute URL for a proxy.
        QByteArray target;
        // The whole request head, request line included, without its final blank line.
        QByteArray head;
        QTcpSocket *socket = nullptr;

        // The value of the first header of this name (any case), trimmed; empty when none.
        QByteArray header(const QByteArray &name) const;
    };
    // Called once for each complete request head; it writes (part of) the answer on
    // request.socket, or keeps the socket to answer later.
    using Handler = std::function<void(const Request &)>;

    explicit ScriptedHttpServer(Handler handler);

    // Listens on 127.0.0.1 on a free port.
    [[nodiscard]] bool listen();
    quint16 port() const;
    // "METHOD target" of every request received so far, in order.
    QList<QByteArray> requests() const { return received; }
    // Connections that the client has closed or that the server closed.
    int closedConnections() const { return closed; }

    // A response head; contentLength < 0 leaves the Content-Length header out.
    static QByteArray responseHead(int status, const QByteArray &reason, qint64 contentLength);

private:
    void accept();
    void readRequests(QTcpSocket *socket);

    QTcpServer server;
    Handler handler;
    QList<QByteArray> received;
    // What each connection has sent beyond its last complete request head.
    QHash<QTcpSocket *, QByteArray> unanswered;
    int closed = 0;
};
