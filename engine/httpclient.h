// A small HTTP client whose requests run one after the other over a kept-alive connection, as the
// package download needs it: ask for a size, stream a body into a device. Each request is an
// HttpReply of its own.
#pragma once

#include "httpreply.h"
#include "outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class HttpTransfer;
class QIODevice;
class QTcpSocket;

class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Each call queues one request and returns its reply, a child of the client (see HttpReply on
    // who deletes it). Requests run in the order they were made, the first one once control
    // returns to the event loop, so that a caller can connect to a reply before anything happens.
    // url is an http URL that carries the host and the port; a failed request does not stop the
    // ones behind it.
    HttpReply *head(const QUrl &url);
    // The body is written into device as it arrives, never held whole; device must stay open
    // until the reply has finished. A device that cannot take the data fails the request.
    // With from > 0 only the bytes from there on are asked for ("Range: bytes=from-"), and only
    // if the resource is still the version that ifRange (an ETag or HTTP date) names. The
    // response header's bodyOffset() then says where the body written into device starts: at
    // from, or at 0 when the server sends the whole resource instead. A part that starts
    // anywhere else, or a refusal of the range (416), is dropped before any of it reaches the
    // device, and the whole resource is asked for once more.
    HttpReply *get(const QUrl &url, QIODevice *device, qint64 from = 0,
                   const QByteArray &ifRange = QByteArray());

    // Aborts every reply that has not finished: the running one first, then the waiting ones in
    // their order.
    void abort();

    // A request that receives no data for this long fails. 0, the default, waits for ever.
    void setTransferTimeout(int milliseconds);
    // A request that has not finished this long after it started fails, however steadily its
    // data comes. 0, the default, sets no deadline.
    void setTransferDeadline(int milliseconds);

private:
    friend class HttpReply;

    HttpReply *enqueue(HttpReply *reply);
    void scheduleNext();
    void startNext();
    void startTransfer();
    void takeHeader();
    [[nodiscard]] qint64 bodyOffset(int statusCode) const;
    void requestWhole();
    void writeBody(QByteArrayView data);
    void transferFinished();
    void transferFailed();
    void deadlinePassed();
    [[nodiscard]] bool flushDevice();
    [[nodiscard]] Outcome describeFailure() const;
    void finishRunning(const Outcome &outcome);
    void abortReply(HttpReply *reply);
    void forget(HttpReply *reply);
    void dropTransfer();
    [[nodiscard]] QString runningPath() const;
    [[nodiscard]] QString runningTarget() const;

    // The replies whose requests have not started, in the order they were made.
    QList<HttpReply *> waiting;
    // The reply whose request is on the wire; null between requests.
    HttpReply *running = nullptr;
    bool startScheduled = false;
    HttpTransfer *transfer = nullptr;
    // The connection that the last transfer left open, for the next one to the same place.
    QTcpSocket *idleConnection = nullptr;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    int transferTimeout = 0;
    int transferDeadline = 0;
    QTimer deadline;
};
