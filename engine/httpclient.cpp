// A small HTTP client whose requests run one after the other, one HttpReply each.
#include "httpclient.h"

#include "httptransfer.h"

#include <QFileDevice>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <utility>

namespace {

constexpr int PartialContent = 206;
constexpr int RangeNotSatisfiable = 416;

// A strong ETag names one version's exact bytes. A weak one may not stand in If-Range, where
// the modification date serves instead. Empty when the response names neither.
QByteArray validatorOf(const HttpResponseParser &response)
{
    const QByteArray etag = response.header("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return response.header("Last-Modified").trimmed();
}

// The first byte of a Content-Range "bytes first-last/length"; -1 when it is not of that form.
qint64 partStart(const QByteArray &contentRange)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("bytes (\\d{1,18})-\\d{1,18}/(\\d{1,18}|\\*)")));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(contentRange.trimmed()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &HttpClient::deadlinePassed);
}

HttpClient::~HttpClient()
{
    // Nothing is reported from here: the owner is going away. The replies, deleted with the
    // client or later by their holders, must not call back into it.
    dropTransfer();
    QList<HttpReply *> replies = findChildren<HttpReply *>(Qt::FindDirectChildrenOnly);
    replies += waiting;
    if (running)
        replies.append(running);
    for (HttpReply *reply : std::as_const(replies))
        reply->client = nullptr;
}

HttpReply *HttpClient::head(const QUrl &url)
{
    return enqueue(new HttpReply(this, "HEAD", url, nullptr, 0, QByteArray()));
}

HttpReply *HttpClient::get(const QUrl &url, QIODevice *device, qint64 from,
                           const QByteArray &ifRange)
{
    return enqueue(new HttpReply(this, "GET", url, device, from, ifRange));
}

void HttpClient::abort()
{
    // Taken first, so that requests queued from a finished() below are not aborted; a reply that
    // such a slot deletes is not reported.
    QList<QPointer<HttpReply>> dropped;
    for (HttpReply *reply : std::exchange(waiting, {}))
        dropped.append(reply);
    if (running)
        abortReply(running);
    for (const QPointer<HttpReply> &reply : std::as_const(dropped)) {
        if (reply)
            reply->finish(
                Outcome::failure(Outcome::RequestAborted, reply->url().path(QUrl::FullyEncoded)));
    }
}

void HttpClient::setTransferTimeout(int milliseconds)
{
    transferTimeout = milliseconds;
}

void HttpClient::setTransferDeadline(int milliseconds)
{
    transferDeadline = milliseconds;
}

HttpReply *HttpClient::enqueue(HttpReply *reply)
{
    waiting.append(reply);
    scheduleNext();
    return reply;
}

// The next request starts once control is back in the event loop, never from within a call of
// the caller's or one of a reply's signals.
void HttpClient::scheduleNext()
{
    if (running || startScheduled || waiting.isEmpty())
        return;
    startScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            startScheduled = false;
            startNext();
        },
        Qt::QueuedConnection);
}

void HttpClient::startNext()
{
    if (running || waiting.isEmpty())
        return;
    running = waiting.takeFirst();
    startTransfer();
}

void HttpClient::startTransfer()
{
    const QUrl &url = running->url();
    if (url.host().isEmpty()) {
        finishRunning(Outcome::failure(Outcome::NoServerNamed, runningPath()));
        return;
    }

    // The bytes on the wire are the package: no content coding, and a HEAD's length is the
    // length of what the GET will store.
    HttpTransfer::Fields fields = {{"Accept-Encoding", "identity"}, {"User-Agent", "vornupdater"}};
    if (running->rangeStart > 0) {
        fields.append({"Range", "bytes=" + QByteArray::number(running->rangeStart) + '-'});
        fields.append({"If-Range", running->ifRange});
    }

    bytesDone = 0;
    bytesTotal = 0;
    transfer = new HttpTransfer(running->method, url, fields, this);
    connect(transfer, &HttpTransfer::headReceived, this, &HttpClient::takeHeader);
    connect(transfer, &HttpTransfer::bodyReceived, this, &HttpClient::writeBody);
    connect(transfer, &HttpTransfer::finished, this, &HttpClient::transferFinished);
    connect(transfer, &HttpTransfer::failed, this, &HttpClient::transferFailed);
    if (transferDeadline > 0)
        deadline.start(transferDeadline);
    transfer->start(transferTimeout, std::exchange(idleConnection, nullptr));
}

// Checks the status once the response head is there. A status outside 2xx fails the request
// before any of its body reaches the device.
void HttpClient::takeHeader()
{
    const HttpResponseParser &response = transfer->response();
    const int statusCode = response.statusCode();
    const QString reason = QString::fromLatin1(response.reasonPhrase());
    const qint64 offset = bodyOffset(statusCode);
    if (offset < 0) {
        requestWhole();
        return;
    }
    if (statusCode < 200 || statusCode > 299) {
        Outcome refused = Outcome::failure(Outcome::HttpStatus, runningPath());
        refused.amount = statusCode;
        refused.reason = reason;
        dropTransfer();
        finishRunning(refused);
        return;
    }
    const HttpResponseHeader header(statusCode, reason, response.contentLength(), offset,
                                    validatorOf(response));
    bytesTotal = header.contentLength();
    emit running->headerReceived(header);
}

// Where the body of a response with this status starts in the resource; -1 for the answer to a
// range request that continues nothing.
qint64 HttpClient::bodyOffset(int statusCode) const
{
    const qint64 asked = running->rangeStart;
    if (asked <= 0)
        return 0;
    if (statusCode == RangeNotSatisfiable)
        return -1;
    if (statusCode != PartialContent)
        return 0;
    return partStart(transfer->response().header("Content-Range")) == asked ? asked : -1;
}

// Drops the running transfer before any of its body is written and asks for the whole resource.
// The request then has no range, so this happens at most once for it.
void HttpClient::requestWhole()
{
    dropTransfer();
    running->rangeStart = 0;
    running->ifRange.clear();
    startTransfer();
}

void HttpClient::writeBody(QByteArrayView data)
{
    QIODevice *device = running->device;
    if (device && device->write(data.constData(), data.size()) != data.size()) {
        Outcome unstored = Outcome::failure(Outcome::PackageUnstorable, runningPath());
        unstored.reason = device->errorString();
        dropTransfer();
        finishRunning(unstored);
        return;
    }
    bytesDone += data.size();
    emit running->progress(bytesDone, bytesTotal);
}

void HttpClient::transferFinished()
{
    idleConnection = transfer->takeIdleConnection();
    if (idleConnection)
        idleConnection->setParent(this);
    dropTransfer();
    if (!flushDevice())
        return;
    finishRunning(Outcome());
}

void HttpClient::transferFailed()
{
    const Outcome failure = describeFailure();
    dropTransfer();
    finishRunning(failure);
}

// A server that sends a byte now and then never trips the transfer time-out; this ends it.
void HttpClient::deadlinePassed()
{
    if (!transfer)
        return;
    Outcome late = Outcome::failure(Outcome::DownloadTooLong, runningTarget());
    late.limit = transferDeadline;
    dropTransfer();
    finishRunning(late);
}

// A file buffers small writes; a write error that only shows when they reach the disk must
// still fail the request, not a later close().
bool HttpClient::flushDevice()
{
    auto *file = qobject_cast<QFileDevice *>(running->device);
    if (!file || file->flush())
        return true;
    Outcome unstored = Outcome::failure(Outcome::PackageUnstorable, runningPath());
    unstored.reason = file->errorString();
    finishRunning(unstored);
    return false;
}

Outcome HttpClient::describeFailure() const
{
    Outcome failure = Outcome::failure(Outcome::NetworkFailed, runningTarget());
    switch (transfer->failure()) {
    case HttpTransfer::Failure::Stalled:
        failure.kind = Outcome::DownloadStalled;
        failure.limit = transferTimeout;
        break;
    case HttpTransfer::Failure::HeadTooLarge:
        failure.kind = Outcome::ResponseHeadTooLarge;
        failure.limit = HttpResponseParser::headLimit;
        break;
    case HttpTransfer::Failure::Malformed:
        failure.kind = Outcome::ResponseNotHttp;
        break;
    case HttpTransfer::Failure::ConnectionClosed:
        failure.kind = Outcome::ConnectionClosed;
        break;
    case HttpTransfer::Failure::ConnectionRefused:
        failure.kind = Outcome::ConnectionRefused;
        break;
    case HttpTransfer::Failure::HostNotFound:
        failure.kind = Outcome::HostNotFound;
        failure.target = transfer->failureDetail();
        break;
    case HttpTransfer::Failure::None:
    case HttpTransfer::Failure::Network:
        failure.reason = transfer->failureDetail();
        break;
    }
    return failure;
}

// The running request has ended and its transfer is gone. The next one is started before the
// reply says so, so that it keeps its place ahead of whatever finished() queues.
void HttpClient::finishRunning(const Outcome &outcome)
{
    HttpReply *reply = std::exchange(running, nullptr);
    scheduleNext();
    reply->finish(outcome);
}

void HttpClient::abortReply(HttpReply *reply)
{
    if (reply != running) {
        waiting.removeOne(reply);
        reply->finish(
            Outcome::failure(Outcome::RequestAborted, reply->url().path(QUrl::FullyEncoded)));
        return;
    }
    dropTransfer();
    finishRunning(Outcome::failure(Outcome::RequestAborted, runningPath()));
}

// A reply deleted before it finished: its request is ended, or never made.
void HttpClient::forget(HttpReply *reply)
{
    if (reply != running) {
        waiting.removeOne(reply);
        return;
    }
    dropTransfer();
    running = nullptr;
    scheduleNext();
}

// Stops listening to the running transfer, closes its connection and lets it go. It may be
// inside one of its own signals, so it is deleted once control is back in the event loop.
void HttpClient::dropTransfer()
{
    deadline.stop();
    HttpTransfer *old = std::exchange(transfer, nullptr);
    if (!old)
        return;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

QString HttpClient::runningPath() const
{
    return running->url().path(QUrl::FullyEncoded);
}

// As the failure texts name the resource: scheme, host, port and path, whatever else the URL has.
QString HttpClient::runningTarget() const
{
    const QUrl &url = running->url();
    return QStringLiteral("http://%1:%2%3").arg(url.host()).arg(url.port(80)).arg(runningPath());
}
