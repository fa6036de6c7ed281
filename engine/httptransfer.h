// One HTTP/1.1 request and its response on a connection of its own, for HttpClient. Stands in
// for QNetworkAccessManager, whose reply parser collects a response head without any bound: a
// server that never ends a header line would grow the process until a timer ended the transfer.
#pragma once

#include "httpresponseparser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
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
    enum class Failure { None, Stalled, HeadTooLarge, Malformed, Network };

    // url is an http URL with host, port and path; fields are the request's header fields beyond
    // Host and Connection, which the transfer adds itself.
    HttpTransfer(const QByteArray &method, const QUrl &url, const Fields &fields,
                 QObject *parent = nullptr);

    // Connects, directly or through the HTTP proxy that the system configuration names for url,
    // and sends the request; the outcome comes as signals, never from within this call.
    // stallTimeout (ms) fails the transfer when no byte comes or goes for that long; 0 waits for
    // ever.
    void start(int stallTimeout);
    // Closes the connection; no signal follows.
    void abort();

    const HttpResponseParser &response() const { return parser; }
    Failure failure() const { return failureKind; }
    // For a Network failure, the reason in the words (and the translation context) of Qt's own
    // HTTP stack, so that a user reads what the updater has always said.
    QString errorString() const { return reason; }

signals:
    // The final head is there; the body, if any, follows.
    void headReceived();
    // Body bytes as they arrive, valid only during the call.
    void bodyReceived(QByteArrayView data);
    void finished();
    void failed();

private:
    void sendRequest();
    void readResponse();
    [[nodiscard]] bool take(QByteArrayView data);
    void connectionClosed();
    void socketFailed(QAbstractSocket::SocketError error);
    void stop();
    void fail(Failure failure, const QString &text = QString());

    QByteArray method;
    QUrl url;
    Fields fields;
    QByteArray requestHead;
    QString peerHost;
    QTcpSocket socket;
    QTimer stall;
    HttpResponseParser parser;
    QByteArray chunk;
    bool stopped = false;
    Failure failureKind = Failure::None;
    QString reason;
};
