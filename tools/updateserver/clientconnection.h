// One client of the update server: reads one query within the size and time limits, answers
// it and closes the connection. Its worker's event loop drives it as its socket becomes ready.
#pragma once

#include "updatequery.h"
#include "updatereplywriter.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <memory>

class ServerLog;
class SharedCatalogue;

struct ClientLimits
{
    int timeoutMs = 10000;        // for the whole connection, from accept to close
    int queryTimeoutMs = 2000;    // for the query, from accept to its last byte
    qint64 maxQueryBytes = 65536; // a query that needs more is refused
    int maxComponents = 256;      // a query that names more is refused
    // Signs every reply when set (--reply-key); shared by all clients and workers.
    std::shared_ptr<const ReplySigner> replySigner;

    // The query's time: its own limit, within that of the whole connection.
    int queryDeadlineMs() const { return std::min(timeoutMs, queryTimeoutMs); }
};

class ClientConnection
{
public:
    // What the connection waits for next.
    enum class Wait { Readable, Writable, Nothing };

    // Takes ownership of the non-blocking socket descriptor and closes it when destroyed. The
    // catalogue and the log must outlive the connection.
    ClientConnection(int socket, QByteArray peer, const SharedCatalogue &catalogue,
                     const ClientLimits &limits, ServerLog &log);
    ~ClientConnection();

    ClientConnection(const ClientConnection &) = delete;
    ClientConnection &operator=(const ClientConnection &) = delete;

    int socket() const { return fd; }
    // Whether the query is complete and its reply under way.
    bool answered() const { return reply != nullptr; }

    // Reads what has come; answers once the query is complete. Nothing: close it now.
    [[nodiscard]] Wait readQuery();
    // Sends more of the reply. Nothing: all of it is sent or the client has gone.
    [[nodiscard]] Wait sendReply();
    // The connection's time (its query's, before it is answered) is up: says so in the log.
    // Close it then.
    void expire();

private:
    [[nodiscard]] bool receive();
    [[nodiscard]] Wait answer();
    [[nodiscard]] Wait closeWith(const QByteArray &reason);
    [[nodiscard]] Wait closeWith(const QString &reason) { return closeWith(reason.toUtf8()); }

    int fd;
    QByteArray peer;
    const SharedCatalogue &catalogue;
    const ClientLimits &limits;
    ServerLog &log;
    QByteArray received;
    UpdateQuery::Scan scan;
    std::unique_ptr<UpdateReplyWriter> reply;
    QByteArray unsent;  // the part of the reply that the kernel has not taken yet
    qsizetype sent = 0; // of unsent
};
