// One HTTP/1.1 request and its response, for HttpClient, on a new connection or one that an
// earlier transfer to the same place left open. Stands in for QNetworkAccessManager, whose reply
// parser collects a response head without any bound: a server that never ends a header line would
// grow the process until a timer ended the transfer.
#pragma once

#include "httpresponseparser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class HttpTransfer : public QObject
{
    Q_OBJECT

public:
    using Fields = QList<QPair<QByteArray, QByteArray>>;
    enum class Failure {
        None,
        Stalled,
        HeadTooLarge,
        Malformed,
        ConnectionClosed,
        ConnectionRefused,
        HostNotFound,
        Network
    };

    // url is an http URL with host, port and path; fields are the request's header fields beyond
    // Host and Connection, which the transfer adds itself.
    HttpTransfer(const QByteArray &method, const QUrl &url, const Fields &fields,
                 QObject *parent = nullptr);

    // Sends the request, directly or through the HTTP proxy that the system configuration names
    // for url; the outcome comes as signals, never from within this call. idle is a connection
    // that takeIdleConnection() gave, or null: the transfer takes it over, uses it if it leads
    // where the request must go, and opens a new connection once should the server have closed
    // it before answering. stallTimeout (ms) fails the transfer when no byte comes or goes for
    // that long; 0 waits for ever.
    void start(int stallTimeout, QTcpSocket *idle = nullptr);
    // Closes the connection; no signal follows.
    void abort();
    // After finished(): the connection, when the server keeps it open for another request, and
    // null otherwise. The caller owns it from then on.
    [[nodiscard]] QTcpSocket *takeIdleConnection();

    const HttpResponseParser &response() const { return parser; }
    Failure failure() const { return failureKind; }
    // For HostNotFound, the host; for Network, the system's words.
    QString failureDetail() const { return reason; }

signals:
    // The final head is there; the body, if any, follows.
    void headReceived();
    // Body bytes as they arrive, valid only during the call.
    void bodyReceived(QByteArrayView data);
    void finished();
    void failed();

private:
    [[nodiscard]] bool adopt(QTcpSocket *idle);
    void openConnection();
    void watchConnection();
    [[nodiscard]] bool retryOnNewConnection();
    void closeConnection();
    void sendRequest();
    void readResponse();
    [[nodiscard]] bool take(QByteArrayView data);
    void connectionClosed();
    void socketFailed(QAbstractSocket::SocketError error);
    void finish();
    void stop();
    void fail(Failure failure, const QString &text = QString());

    QByteArray method;
    QUrl url;
    Fields fields;
    QByteArray requestHead;
    QString peerHost;
    quint16 peerPort = 0;
    QNetworkProxy socketProxy;
    QTcpSocket *socket = nullptr;
    // Whether the connection served an earlier transfer, and whether any of the response came.
    bool reused = false;
    bool answered = false;
    QTimer stall;
    HttpResponseParser parser;
    QByteArray chunk;
    bool stopped = false;
    Failure failureKind = Failure::None;
    QString reason;
};
