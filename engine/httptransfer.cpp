// One HTTP/1.1 request and its response on a connection of its own, for HttpClient.
#include "httptransfer.h"

#include <QCoreApplication>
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
    connect(&socket, &QTcpSocket::connected, this, &HttpTransfer::sendRequest);
    connect(&socket, &QTcpSocket::readyRead, this, &HttpTransfer::readResponse);
    connect(&socket, &QTcpSocket::bytesWritten, this, [this] {
        if (stall.interval() > 0)
            stall.start();
    });
    connect(&socket, &QTcpSocket::disconnected, this, &HttpTransfer::connectionClosed);
    connect(&socket, &QTcpSocket::errorOccurred, this, &HttpTransfer::socketFailed);
}

void HttpTransfer::start(int stallTimeout)
{
    const QNetworkProxy proxy = systemProxyFor(url);
    // A SOCKS proxy carries the connection itself; an HTTP proxy is sent the request with its
    // absolute URL, with no CONNECT tunnel, as Qt's HTTP stack has always done for http URLs.
    socket.setProxy(proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy::NoProxy);
    const bool throughProxy = proxy.type() == QNetworkProxy::HttpProxy;
    peerHost = throughProxy ? proxy.hostName() : url.host();
    const quint16 peerPort = throughProxy ? proxy.port() : quint16(url.port(80));

    requestHead = method + ' ' + targetOf(url, throughProxy) + " HTTP/1.1\r\n";
    requestHead += "Host: " + hostFieldOf(url) + "\r\n";
    for (const auto &[name, value] : std::as_const(fields))
        requestHead += name + ": " + value + "\r\n";
    // One request per connection: nothing is left over from a response for the next.
    requestHead += "Connection: close\r\n\r\n";

    socket.setReadBufferSize(readBufferSize);
    stall.setInterval(stallTimeout);
    if (stallTimeout > 0)
        stall.start();
    socket.connectToHost(peerHost, peerPort);
}

void HttpTransfer::abort()
{
    stop();
}

void HttpTransfer::sendRequest()
{
    if (stall.interval() > 0)
        stall.start();
    socket.write(requestHead);
}

// Takes all the socket holds, in pieces of a bounded size: the socket stops reading from the
// network once its buffer is full, so what stays behind would never be read.
void HttpTransfer::readResponse()
{
    if (stall.interval() > 0)
        stall.start();
    while (!stopped && socket.bytesAvailable() > 0) {
        chunk.resize(chunkSize);
        const qint64 read = socket.read(chunk.data(), chunk.size());
        if (read <= 0 || !take(QByteArrayView(chunk.constData(), read)))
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
            stop();
            emit finished();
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
    if (stopped)
        return;
    parser.close();
    if (parser.finished()) {
        stop();
        emit finished();
        return;
    }
    fail(Failure::Network, QCoreApplication::translate("QHttp", "Connection closed"));
}

void HttpTransfer::socketFailed(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        connectionClosed();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(Failure::Network, QCoreApplication::translate("QHttp", "Connection refused"));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(Failure::Network,
             QCoreApplication::translate("QHttp", "Host %1 not found").arg(peerHost));
        return;
    default:
        fail(Failure::Network, socket.errorString());
        return;
    }
}

void HttpTransfer::stop()
{
    stopped = true;
    stall.stop();
    socket.disconnect(this);
    socket.abort();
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
