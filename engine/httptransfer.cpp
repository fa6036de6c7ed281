// One HTTP/1.1 request and its response on a connection of its own, for HttpClient.
#include "httptransfer.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

namespace {

// Bounds what the socket holds of a body before it is handed on: a server faster than the
// device that stores the body waits in TCP's flow control, not in this process's memory.
constexpr qint64 readBufferSize = 1024 * 1024;
constexpr qint64 chunkSize = 64 * 1024;

// Packages are reached the way the user's other programs reach the web: through the proxy that
// the system configuration names (on Linux the http_proxy and no_proxy variables), and directly
// when it names none.
QNetworkProxy systemProxyFor(const QUrl &url)
{
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)).value(0);
}

// The request target as Qt's HTTP stack has always sent it: the absolute URL to an HTTP proxy,
// the path (with dot segments resolved) to the server itself.
QByteArray targetOf(const QUrl &url, bool throughProxy)
{
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                     QUrl::FullyEncoded | QUrl::NormalizePathSegments;
    if (!throughProxy)
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    return copy.toEncoded(format);
}

// The user and password that http_proxy names ("http://user:password@host:port"), as Basic
// credentials: the proxy is reached over plain HTTP, as the packages are, so they travel as the
// user configured them.
QByteArray basicCredentials(const QNetworkProxy &proxy)
{
    return "Basic " + (proxy.user() + ':' + proxy.password()).toUtf8().toBase64();
}

QByteArray hostFieldOf(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return host + ':' + QByteArray::number(url.port(80));
}

} // namespace

HttpTransfer::HttpTransfer(const QByteArray &method, const QUrl &url, const Fields &fields,
                           QObject *parent)
    : QObject(parent)
    , method(method)
    , url(url)
    , fields(fields)
    , parser(method == "HEAD")
{
    stall.setSingleShot(true);
    connect(&stall, &QTimer::timeout, this, [this] { fail(Failure::Stalled); });
}

void HttpTransfer::start(int stallTimeout, QTcpSocket *idle)
{
    const QNetworkProxy proxy = systemProxyFor(url);
    // A SOCKS proxy carries the connection itself; an HTTP proxy is sent the request with its
    // absolute URL, with no CONNECT tunnel, as Qt's HTTP stack has always done for http URLs.
    socketProxy = proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy::NoProxy;
    const bool throughProxy = proxy.type() == QNetworkProxy::HttpProxy;
    peerHost = throughProxy ? proxy.hostName() : url.host();
    peerPort = throughProxy ? proxy.port() : quint16(url.port(80));

    requestHead = method + ' ' + targetOf(url, throughProxy) + " HTTP/1.1\r\n";
    requestHead += "Host: " + hostFieldOf(url) + "\r\n";
    if (throughProxy && !proxy.user().isEmpty())
        requestHead += "Proxy-Authorization: " + basicCredentials(proxy) + "\r\n";
    for (const auto &[name, value] : std::as_const(fields))
        requestHead += name + ": " + value + "\r\n";
    requestHead += "Connection: keep-alive\r\n\r\n";

    stall.setInterval(stallTimeout);
    if (stallTimeout > 0)
        stall.start();
    if (adopt(idle)) {
        // Sent from the event loop, like the request on a new connection, so that no signal
        // comes from within this call.
        QMetaObject::invokeMethod(this, &HttpTransfer::sendRequest, Qt::QueuedConnection);
        return;
    }
    openConnection();
}

void HttpTransfer::abort()
{
    stop();
}

QTcpSocket *HttpTransfer::takeIdleConnection()
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    socket->setParent(nullptr);
    return std::exchange(socket, nullptr);
}

// Takes over a connection left open by an earlier transfer if it still leads where this one
// must go and nothing unasked for waits on it; any other is closed.
bool HttpTransfer::adopt(QTcpSocket *idle)
{
    if (!idle)
        return false;
    const bool usable = idle->state() == QAbstractSocket::ConnectedState &&
                        idle->bytesAvailable() == 0 && idle->peerName() == peerHost &&
                        idle->peerPort() == peerPort && idle->proxy() == socketProxy;
    if (!usable) {
        idle->abort();
        idle->deleteLater();
        return false;
    }
    idle->setParent(this);
    socket = idle;
    reused = true;
    watchConnection();
    return true;
}

void HttpTransfer::openConnection()
{
    socket = new QTcpSocket(this);
    socket->setProxy(socketProxy);
    socket->setReadBufferSize(readBufferSize);
    connect(socket, &QTcpSocket::connected, this, &HttpTransfer::sendRequest);
    watchConnection();
    socket->connectToHost(peerHost, peerPort);
}

void HttpTransfer::watchConnection()
{
    connect(socket, &QTcpSocket::readyRead, this, &HttpTransfer::readResponse);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (stall.interval() > 0)
            stall.start();
    });
    connect(socket, &QTcpSocket::disconnected, this, &HttpTransfer::connectionClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &HttpTransfer::socketFailed);
}

// A connection that an earlier transfer left open may have been closed by the server before it
// read this request: the request is sent again, once, on a new connection.
bool HttpTransfer::retryOnNewConnection()
{
    if (!reused || answered)
        return false;
    reused = false;
    closeConnection();
    openConnection();
    return true;
}

void HttpTransfer::closeConnection()
{
    QTcpSocket *old = std::exchange(socket, nullptr);
    if (!old)
        return;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

void HttpTransfer::sendRequest()
{
    if (stopped || !socket)
        return;
    if (stall.interval() > 0)
        stall.start();
    socket->write(requestHead);
}

// Takes all the socket holds, in pieces of a bounded size: the socket stops reading from the
// network once its buffer is full, so what stays behind would never be read.
void HttpTransfer::readResponse()
{
    if (stall.interval() > 0)
        stall.start();
    while (!stopped && socket && socket->bytesAvailable() > 0) {
        chunk.resize(chunkSize);
        const qint64 read = socket->read(chunk.data(), chunk.size());
        if (read <= 0)
            return;
        answered = true;
        if (!take(QByteArrayView(chunk.constData(), read)))
            return;
    }
}

// Hands data to the parser and its findings on; false once the transfer has ended, or a
// receiver of a signal has stopped it.
bool HttpTransfer::take(QByteArrayView data)
{
    while (!data.isEmpty()) {
        const bool headPending = !parser.headReceived();
        const HttpResponseParser::Step step = parser.parse(data);
        data = data.sliced(step.consumed);
        if (headPending && parser.headReceived()) {
            emit headReceived();
            if (stopped)
                return false;
        }
        if (!step.body.isEmpty()) {
            emit bodyReceived(step.body);
            if (stopped)
                return false;
        }
        if (parser.error() == HttpResponseParser::Error::HeadTooLarge) {
            fail(Failure::HeadTooLarge);
            return false;
        }
        if (parser.error() != HttpResponseParser::Error::None) {
            fail(Failure::Malformed);
            return false;
        }
        if (parser.finished()) {
            // Bytes past the end of the response answer nothing that was asked: they are
            // dropped with the connection.
            if (!data.isEmpty() || socket->bytesAvailable() > 0)
                closeConnection();
            finish();
            return false;
        }
    }
    return true;
}

// A close is the end of a body that has no other end, and a fault anywhere else. Whatever came
// before the close is taken first.
void HttpTransfer::connectionClosed()
{
    readResponse();
    if (stopped || retryOnNewConnection())
        return;
    parser.close();
    if (parser.finished()) {
        closeConnection();
        finish();
        return;
    }
    fail(Failure::ConnectionClosed);
}

void HttpTransfer::socketFailed(QAbstractSocket::SocketError error)
{
    if (stopped || retryOnNewConnection())
        return;
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        connectionClosed();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(Failure::ConnectionRefused);
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(Failure::HostNotFound, peerHost);
        return;
    default:
        fail(Failure::Network, socket->errorString());
        return;
    }
}

// The connection stays open only when the server keeps it so; takeIdleConnection() hands it on.
void HttpTransfer::finish()
{
    stopped = true;
    stall.stop();
    if (socket)
        socket->disconnect(this);
    if (!parser.keepsConnection())
        closeConnection();
    emit finished();
}

void HttpTransfer::stop()
{
    stopped = true;
    stall.stop();
    closeConnection();
}

void HttpTransfer::fail(Failure failure, const QString &text)
{
    if (stopped)
        return;
    failureKind = failure;
    reason = text;
    stop();
    emit failed();
}
