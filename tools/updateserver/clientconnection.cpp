// Query reading, answering and the per-client limits, on a raw non-blocking socket.
#include "clientconnection.h"

#include "serverlog.h"
#include "sharedcatalogue.h"
#include "updatequery.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How much of its reply a client may leave unread in the server before the server stops
// writing more of it; the kernel's socket buffers hold what the client has not read yet on top.
constexpr qsizetype replyWindow = 64 * 1024;

} // namespace

ClientConnection::ClientConnection(int socket, QByteArray peer, const SharedCatalogue &catalogue,
                                   const ClientLimits &limits, ServerLog &log)
    : fd(socket)
    , peer(std::move(peer))
    , catalogue(catalogue)
    , limits(limits)
    , log(log)
{
}

ClientConnection::~ClientConnection()
{
    ::close(fd);
}

// Reads what the kernel holds, up to one byte past the size limit; false once the client has
// closed its side or the connection is reset.
bool ClientConnection::receive()
{
    char buffer[16384];
    while (received.size() <= limits.maxQueryBytes) {
        const qsizetype room = limits.maxQueryBytes + 1 - received.size();
        const ssize_t got = ::recv(fd, buffer, size_t(std::min<qsizetype>(room, sizeof buffer)), 0);
        if (got > 0)
            received.append(buffer, got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

ClientConnection::Wait ClientConnection::readQuery()
{
    if (reply)
        return Wait::Writable; // anything sent after the query is left unread
    const bool open = receive();
    if (received.size() > limits.maxQueryBytes)
        return closeWith(QStringLiteral("query larger than %1 bytes").arg(limits.maxQueryBytes));
    switch (UpdateQuery::progress(received, scan)) {
    case UpdateQuery::Progress::NotAQuery:
        return closeWith(
            "not an update query: " +
            ServerLog::printable(QString::fromLatin1(received.left(40)).toStdString()));
    case UpdateQuery::Progress::Complete:
        // A client that closed its side after the query still gets the reply.
        return answer();
    case UpdateQuery::Progress::Incomplete:
        break;
    }
    if (open)
        return Wait::Readable;
    log.client(peer, QStringLiteral("closed by the client before a complete query (%1 bytes)")
                         .arg(received.size()));
    return Wait::Nothing;
}

ClientConnection::Wait ClientConnection::answer()
{
    std::vector<Request> requests;
    QString problem;
    if (!UpdateQuery::parse(received, std::size_t(limits.maxComponents), requests, problem))
        return closeWith(problem);
    reply = std::make_unique<UpdateReplyWriter>(std::move(requests), catalogue.current(),
                                                limits.replySigner.get(), received);
    received.clear();
    // Logged once the first part is on its way, so that the line tells that it was.
    const Wait next = sendReply();
    const QByteArray summary = reply->summary();
    log.client(peer, "query: " + (summary.isEmpty() ? QByteArray("no components") : summary));
    return next;
}

// Writes the reply a window at a time, as the client takes it.
ClientConnection::Wait ClientConnection::sendReply()
{
    while (true) {
        if (sent == unsent.size()) {
            if (reply->atEnd())
                return Wait::Nothing;
            unsent = reply->next(replyWindow);
            sent = 0;
            continue;
        }
        const ssize_t written =
            ::send(fd, unsent.constData() + sent, size_t(unsent.size() - sent), MSG_NOSIGNAL);
        if (written > 0)
            sent += written;
        else if (written < 0 && errno == EINTR)
            continue;
        else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Wait::Writable;
        else
            return Wait::Nothing; // the client has gone; the query was logged
    }
}

void ClientConnection::expire()
{
    (void)closeWith(reply ? QStringLiteral("reply not taken within %1 ms").arg(limits.timeoutMs)
                          : QStringLiteral("no complete query within %1 ms (%2 bytes)")
                                .arg(limits.queryDeadlineMs())
                                .arg(received.size()));
}

ClientConnection::Wait ClientConnection::closeWith(const QByteArray &reason)
{
    log.client(peer, "closed: " + reason);
    return Wait::Nothing;
}
