// Query reading, answering and the per-client limits.
#include "clientconnection.h"

#include "serverlog.h"
#include "sharedcatalogue.h"
#include "updatequery.h"

#include <QTcpSocket>

namespace {

// How much of its reply a client may leave unread in the server before the server stops
// writing more of it; the kernel's socket buffers hold what the client has not read yet on top.
constexpr qsizetype replyWindow = 64 * 1024;

// Keeps a log entry on one line whatever a client sends.
QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace

ClientConnection::ClientConnection(QTcpSocket *socket, const SharedCatalogue &catalogue,
                                   const ClientLimits &limits, ServerLog &log, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , catalogue(catalogue)
    , limits(limits)
    , log(log)
{
    socket->setParent(this);
    peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, &ClientConnection::readQuery);
    connect(socket, &QTcpSocket::bytesWritten, this, &ClientConnection::sendReply);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (state == State::Reading)
            this->log.client(peer, QStringLiteral("closed by the client before a complete query "
                                                  "(%1 bytes)")
                                       .arg(received.size()));
        finish();
    });
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        closeWith(reply ? QStringLiteral("reply not taken within %1 ms").arg(this->limits.timeoutMs)
                        : QStringLiteral("no complete query within %1 ms (%2 bytes)")
                              .arg(this->limits.timeoutMs)
                              .arg(received.size()));
    });
    deadline.start(this->limits.timeoutMs);
}

ClientConnection::~ClientConnection() = default;

void ClientConnection::readQuery()
{
    if (state != State::Reading)
        return;
    const qint64 room = limits.maxQueryBytes + 1 - received.size();
    received += socket->read(room);
    if (received.size() > limits.maxQueryBytes)
        return closeWith(QStringLiteral("query larger than %1 bytes").arg(limits.maxQueryBytes));
    switch (UpdateQuery::progress(received)) {
    case UpdateQuery::Progress::NotAQuery:
        return closeWith(QStringLiteral("not an update query: %1")
                             .arg(printable(QString::fromLatin1(received.left(40)))));
    case UpdateQuery::Progress::Incomplete:
        return;
    case UpdateQuery::Progress::Complete:
        return answer();
    }
}

void ClientConnection::answer()
{
    std::vector<Request> requests;
    QString problem;
    if (!UpdateQuery::parse(received, std::size_t(limits.maxComponents), requests, problem))
        return closeWith(problem);
    received.clear();
    reply = std::make_unique<UpdateReply>(std::move(requests), catalogue.current());
    state = State::Replying;
    // Logged once the first part is on its way, so that the line tells that it was.
    sendReply();
    const QStringList summary = reply->summary();
    log.client(peer, QStringLiteral("query: %1")
                         .arg(summary.isEmpty() ? QStringLiteral("no components")
                                                : printable(summary.join(QLatin1String("; ")))));
}

// Writes the reply a window at a time, as the client takes it. Once all of it is handed over,
// the socket closes after sending what is buffered; the deadline still bounds a client that
// never reads.
void ClientConnection::sendReply()
{
    if (state != State::Replying)
        return;
    while (!reply->atEnd() && socket->bytesToWrite() < replyWindow) {
        socket->write(reply->next(replyWindow));
        // Hands the part to the kernel now: a client that half-closed its side still gets it.
        socket->flush();
    }
    if (reply->atEnd() && socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
}

// Closes at once, dropping what is not sent.
void ClientConnection::closeWith(const QString &reason)
{
    if (state == State::Done)
        return;
    log.client(peer, QStringLiteral("closed: %1").arg(reason));
    finish();
    socket->abort();
}

void ClientConnection::finish()
{
    if (state == State::Done)
        return;
    state = State::Done;
    deadline.stop();
    emit finished();
}
