// A small HTTP client with a queue of requests that run one after the other.
#include "httpclient.h"

#include "httptransfer.h"

#include <QFileDevice>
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
    // Nothing is reported from here: the owner is going away.
    dropTransfer();
}

int HttpClient::setHost(const QString &host, quint16 port)
{
    Request request;
    request.operation = Operation::SetHost;
    request.host = host;
    request.port = port;
    return enqueue(request);
}

int HttpClient::head(const QString &path)
{
    Request request;
    request.operation = Operation::Head;
    request.path = path;
    return enqueue(request);
}

int HttpClient::get(const QString &path, QIODevice *device, qint64 from, const QByteArray &ifRange)
{
    Request request;
    request.operation = Operation::Get;
    request.path = path;
    request.device = device;
    request.rangeStart = from;
    request.ifRange = ifRange;
    return enqueue(request);
}

bool HttpClient::hasPendingRequests() const
{
    return queue.size() > (running ? 1 : 0);
}

void HttpClient::abort()
{
    if (queue.isEmpty())
        return;
    dropTransfer();
    fail(Outcome::failure(Outcome::RequestAborted, currentPath()));
}

Outcome HttpClient::failure() const
{
    return lastFailure;
}

void HttpClient::setTransferTimeout(int milliseconds)
{
    transferTimeout = milliseconds;
}

void HttpClient::setTransferDeadline(int milliseconds)
{
    transferDeadline = milliseconds;
}

int HttpClient::enqueue(Request request)
{
    request.id = ++lastId;
    queue.append(request);
    // Like the requests that follow a running one, the first waits for the event loop, so that
    // a caller can queue a whole sequence and connect to it before anything happens.
    if (!running && !startScheduled) {
        startScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                startScheduled = false;
                startNext();
            },
            Qt::QueuedConnection);
    }
    return request.id;
}

void HttpClient::startNext()
{
    if (running || queue.isEmpty())
        return;
    running = true;
    const Request &request = queue.first();
    if (request.operation == Operation::SetHost) {
        host = request.host;
        port = request.port;
        succeed();
        return;
    }
    startTransfer(request);
}

void HttpClient::startTransfer(const Request &request)
{
    if (host.isEmpty()) {
        fail(Outcome::failure(Outcome::NoServerNamed, request.path));
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(request.path, QUrl::TolerantMode);

    // The bytes on the wire are the package: no content coding, and a HEAD's length is the
    // length of what the GET will store.
    HttpTransfer::Fields fields = {{"Accept-Encoding", "identity"}, {"User-Agent", "vornupdater"}};
    if (request.rangeStart > 0) {
        fields.append({"Range", "bytes=" + QByteArray::number(request.rangeStart) + '-'});
        fields.append({"If-Range", request.ifRange});
    }

    bytesDone = 0;
    bytesTotal = 0;
    const QByteArray method = request.operation == Operation::Head ? "HEAD" : "GET";
    transfer = new HttpTransfer(method, url, fields, this);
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
        Outcome refused = Outcome::failure(Outcome::HttpStatus, queue.first().path);
        refused.amount = statusCode;
        refused.reason = reason;
        dropTransfer();
        fail(refused);
        return;
    }
    const HttpResponseHeader header(statusCode, reason, response.contentLength(), offset,
                                    validatorOf(response));
    bytesTotal = header.contentLength();
    emit responseHeaderReceived(header);
}

// Where the body of a response with this status starts in the resource; -1 for the answer to a
// range request that continues nothing.
qint64 HttpClient::bodyOffset(int statusCode) const
{
    const qint64 asked = queue.first().rangeStart;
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
    Request &request = queue.first();
    request.rangeStart = 0;
    request.ifRange.clear();
    startTransfer(request);
}

void HttpClient::writeBody(QByteArrayView data)
{
    QIODevice *device = queue.first().device;
    if (device && device->write(data.constData(), data.size()) != data.size()) {
        Outcome unstored = Outcome::failure(Outcome::PackageUnstorable, queue.first().path);
        unstored.reason = device->errorString();
        dropTransfer();
        fail(unstored);
        return;
    }
    bytesDone += data.size();
    emit dataReadProgress(bytesDone, bytesTotal);
}

void HttpClient::transferFinished()
{
    idleConnection = transfer->takeIdleConnection();
    if (idleConnection)
        idleConnection->setParent(this);
    dropTransfer();
    if (!flushDevice())
        return;
    succeed();
}

void HttpClient::transferFailed()
{
    const Outcome failure = describeFailure();
    dropTransfer();
    fail(failure);
}

// A server that sends a byte now and then never trips the transfer time-out; this ends it.
void HttpClient::deadlinePassed()
{
    if (!transfer)
        return;
    Outcome late = Outcome::failure(Outcome::DownloadTooLong, currentTarget());
    late.limit = transferDeadline;
    dropTransfer();
    fail(late);
}

// A file buffers small writes; a write error that only shows when they reach the disk must
// still fail the request, not a later close().
bool HttpClient::flushDevice()
{
    auto *file = qobject_cast<QFileDevice *>(queue.first().device);
    if (!file || file->flush())
        return true;
    Outcome unstored = Outcome::failure(Outcome::PackageUnstorable, queue.first().path);
    unstored.reason = file->errorString();
    fail(unstored);
    return false;
}

Outcome HttpClient::describeFailure() const
{
    Outcome failure = Outcome::failure(Outcome::NetworkFailed, currentTarget());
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

void HttpClient::succeed()
{
    const int id = queue.takeFirst().id;
    running = false;
    emit requestFinished(id, false);
    startNext();
}

void HttpClient::fail(const Outcome &failure)
{
    const int id = queue.first().id;
    lastFailure = failure;
    queue.clear();
    running = false;
    emit requestFinished(id, true);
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

QString HttpClient::currentPath() const
{
    return queue.isEmpty() ? QString() : queue.first().path;
}

QString HttpClient::currentTarget() const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(queue.first().path);
}
