// A small HTTP client with a queue of requests that run one after the other, as the package
// download needs it: set the host, ask for a size, stream a body into a device.
#pragma once

#include "httpresponseheader.h"
#include "outcome.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class HttpTransfer;
class QIODevice;
class QTcpSocket;

class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Each call queues one request and returns its id (ids count up from 1). Requests run in
    // queue order, the first one once control returns to the event loop; each ends with
    // requestFinished(). setHost() is a request of its own: it names the server of the
    // requests queued after it and completes at once when its turn comes.
    int setHost(const QString &host, quint16 port = 80);
    // path is the encoded absolute path of the resource, without query or fragment.
    int head(const QString &path);
    // The body is written into device as it arrives, never held whole; device must stay open
    // until the request has finished. A device that cannot take the data fails the request.
    // With from > 0 only the bytes from there on are asked for ("Range: bytes=from-"), and only
    // if the resource is still the version that ifRange (an ETag or HTTP date) names. The
    // response header's bodyOffset() then says where the body written into device starts: at
    // from, or at 0 when the server sends the whole resource instead. A part that starts
    // anywhere else, or a refusal of the range (416), is dropped before any of it reaches the
    // device, and the whole resource is asked for once more.
    int get(const QString &path, QIODevice *device, qint64 from = 0,
            const QByteArray &ifRange = QByteArray());

    // True while requests wait behind the running one; the running request does not count.
    bool hasPendingRequests() const;
    // Ends the running request, which is reported as failed, and drops the queued ones.
    void abort();
    // Why the last failed request failed.
    [[nodiscard]] Outcome failure() const;

    // A request that receives no data for this long fails. 0, the default, waits for ever.
    void setTransferTimeout(int milliseconds);
    // A request that has not finished this long after it started fails, however steadily its
    // data comes. 0, the default, sets no deadline.
    void setTransferDeadline(int milliseconds);

signals:
    // error is true when the request failed; a failure drops every queued request first.
    void requestFinished(int id, bool error);
    // done is the number of body bytes written so far; total is the announced size, or 0.
    void dataReadProgress(qint64 done, qint64 total);
    // Only for responses with a 2xx status: any other status fails the request, so that no
    // error page is ever taken for the resource.
    void responseHeaderReceived(const HttpResponseHeader &resp);

private:
    enum class Operation { SetHost, Head, Get };
    struct Request
    {
        int id = 0;
        Operation operation = Operation::SetHost;
        QString host;
        quint16 port = 0;
        QString path;
        QIODevice *device = nullptr;
        qint64 rangeStart = 0;
        QByteArray ifRange;
    };

    int enqueue(Request request);
    void startNext();
    void startTransfer(const Request &request);
    void takeHeader();
    [[nodiscard]] qint64 bodyOffset(int statusCode) const;
    void requestWhole();
    void writeBody(QByteArrayView data);
    void transferFinished();
    void transferFailed();
    void deadlinePassed();
    [[nodiscard]] bool flushDevice();
    [[nodiscard]] Outcome describeFailure() const;
    void succeed();
    void fail(const Outcome &failure);
    void dropTransfer();
    [[nodiscard]] QString currentPath() const;
    [[nodiscard]] QString currentTarget() const;

    QList<Request> queue;
    int lastId = 0;
    // True from the start of the request at the head of the queue until it has finished.
    bool running = false;
    bool startScheduled = false;
    bool aborted = false;
    QString host;
    quint16 port = 80;
    HttpTransfer *transfer = nullptr;
    // The connection that the last transfer left open, for the next one to the same place.
    QTcpSocket *idleConnection = nullptr;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    int transferTimeout = 0;
    int transferDeadline = 0;
    QTimer deadline;
    Outcome lastFailure;
};
