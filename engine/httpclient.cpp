// A small HTTP client with a queue of requests that run one after the other.
#include "httpclient.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <utility>

namespace {

// Package servers are reached the way the user's other programs reach the web: through the
// proxy that the system configuration names (on Linux the http_proxy and no_proxy variables),
// and directly when it names none. Only this client's requests are affected, not the update
// server's connection.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

// Bounds what the network layer holds of a body before it is written out.
constexpr qint64 readBufferSize = 1024 * 1024;
constexpr qint64 chunkSize = 64 * 1024;

constexpr int PartialContent = 206;
constexpr int RangeNotSatisfiable = 416;

// A strong ETag names one version's exact bytes. A weak one may not stand in If-Range, where
// the modification date serves instead. Empty when the response names neither.
QByteArray validatorOf(const QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified").trimmed();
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
    manager.setProxyFactory(new SystemProxyFactory);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &HttpClient::deadlinePassed);
}

HttpClient::~HttpClient()
{
    // Nothing is reported from here: the owner is going away.
    dropReply(Cancel::Now);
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
    dropReply(Cancel::Now);
    fail(QCoreApplication::translate("translation", "Request aborted", "nc"));
}

QString HttpClient::errorString() const
{
    return lastError;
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
        fail(QCoreApplication::translate("translation", "No server is named for %1", "nc")
                 .arg(request.path));
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(request.path, QUrl::TolerantMode);

    QNetworkRequest networkRequest(url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    // The bytes on the wire are the package: no transparent decompression, and a HEAD's length
    // is the length of what the GET will store.
    networkRequest.setRawHeader("Accept-Encoding", "identity");
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("vornupdater"));
    networkRequest.setTransferTimeout(transferTimeout);
    if (request.rangeStart > 0) {
        networkRequest.setRawHeader("Range",
                                    "bytes=" + QByteArray::number(request.rangeStart) + '-');
        networkRequest.setRawHeader("If-Range", request.ifRange);
    }

    headerTaken = false;
    bytesDone = 0;
    bytesTotal = 0;
    reply = request.operation == Operation::Head ? manager.head(networkRequest)
                                                 : manager.get(networkRequest);
    reply->setReadBufferSize(readBufferSize);
    if (transferDeadline > 0)
        deadline.start(transferDeadline);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpClient::takeHeader);
    connect(reply, &QNetworkReply::readyRead, this, &HttpClient::writeBody);
    connect(reply, &QNetworkReply::finished, this, &HttpClient::transferFinished);
}

// Checks the status once the response head is there. A status outside 2xx fails the request
// before any of its body reaches the device.
void HttpClient::takeHeader()
{
    if (headerTaken || !reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    headerTaken = true;
    const int statusCode = status.toInt();
    const QString reason = QString::fromLatin1(
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const qint64 offset = bodyOffset(statusCode);
    if (offset < 0) {
        requestWhole();
        return;
    }
    if (statusCode < 200 || statusCode > 299) {
        const QString path = queue.first().path;
        dropReply(Cancel::OnDeletion);
        fail(QCoreApplication::translate("translation", "Server returned %1 %2 for %3", "nc")
                 .arg(statusCode)
                 .arg(reason, path));
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 contentLength = length.isValid() ? length.toLongLong() : -1;
    const HttpResponseHeader header(statusCode, reason, contentLength, offset, validatorOf(reply));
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
    return partStart(reply->rawHeader("Content-Range")) == asked ? asked : -1;
}

// Drops the running reply before any of its body is written and asks for the whole resource.
// The request then has no range, so this happens at most once for it.
void HttpClient::requestWhole()
{
    dropReply(Cancel::OnDeletion);
    Request &request = queue.first();
    request.rangeStart = 0;
    request.ifRange.clear();
    startTransfer(request);
}

// A header taken here may replace the running reply (requestWhole()); what is left of the old
// one's turn is then no longer this function's business.
void HttpClient::writeBody()
{
    QNetworkReply *const current = reply;
    takeHeader();
    if (!reply || reply != current || reply->bytesAvailable() <= 0)
        return;
    QIODevice *device = queue.first().device;
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(chunkSize);
        if (device && device->write(chunk) != chunk.size()) {
            const QString reason = device->errorString();
            const QString path = queue.first().path;
            dropReply(Cancel::OnDeletion);
            fail(QCoreApplication::translate("translation", "Could not store %1: %2", "nc")
                     .arg(path, reason));
            return;
        }
        bytesDone += chunk.size();
    }
    emit dataReadProgress(bytesDone, bytesTotal);
}

void HttpClient::transferFinished()
{
    QNetworkReply *const current = reply;
    takeHeader();
    if (!reply || reply != current)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        const QString reason = describeFailure();
        dropReply(Cancel::OnDeletion);
        fail(reason);
        return;
    }
    writeBody();
    if (!reply)
        return;
    dropReply(Cancel::OnDeletion);
    if (!flushDevice())
        return;
    succeed();
}

// A server that sends a byte now and then never trips the transfer time-out; this ends it.
void HttpClient::deadlinePassed()
{
    if (!reply)
        return;
    const QString reason =
        QCoreApplication::translate("translation",
                                    "Download of %1 did not finish within %2 seconds", "nc")
            .arg(currentTarget())
            .arg(transferDeadline / 1000.0);
    dropReply(Cancel::Now);
    fail(reason);
}

// A file buffers small writes; a write error that only shows when they reach the disk must
// still fail the request, not a later close().
bool HttpClient::flushDevice()
{
    auto *file = qobject_cast<QFileDevice *>(queue.first().device);
    if (!file || file->flush())
        return true;
    fail(QCoreApplication::translate("translation", "Could not store %1: %2", "nc")
             .arg(queue.first().path, file->errorString()));
    return false;
}

QString HttpClient::describeFailure() const
{
    // abort() disconnects the reply before cancelling it, so a cancel seen here is the
    // transfer time-out.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QCoreApplication::translate("translation", "No data came from %1 for %2 seconds",
                                           "nc")
            .arg(currentTarget())
            .arg(transferTimeout / 1000.0);
    return QCoreApplication::translate("translation", "Download of %1 failed: %2", "nc")
        .arg(currentTarget(), reply->errorString());
}

void HttpClient::succeed()
{
    const int id = queue.takeFirst().id;
    running = false;
    emit requestFinished(id, false);
    startNext();
}

void HttpClient::fail(const QString &reason)
{
    const int id = queue.first().id;
    lastError = reason;
    queue.clear();
    running = false;
    emit requestFinished(id, true);
}

// Stops listening to the running reply and lets it go; its deletion ends the transfer.
// Cancelling at once as well is for calls from outside the reply's own signals: inside them
// the reply may still go on to record an error of its own.
void HttpClient::dropReply(Cancel cancel)
{
    deadline.stop();
    QNetworkReply *old = std::exchange(reply, nullptr);
    if (!old)
        return;
    old->disconnect(this);
    if (cancel == Cancel::Now)
        old->abort();
    old->deleteLater();
}

QString HttpClient::currentTarget() const
{
    return QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(queue.first().path);
}
