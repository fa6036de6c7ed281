// Query reading, answering and the per-client limits.
#include "clientconnection.h"

#include "catalogue.h"
#include "updatequery.h"
#include "updatereply.h"

#include <QDateTime>
#include <QTcpSocket>

#include <cstdio>

namespace {

// Keeps a log entry on one line whatever a client sends.
QString printable(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace

ClientConnection::ClientConnection(QTcpSocket *socket, const Catalogue &catalogue,
                                   const ClientLimits &limits, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , catalogue(catalogue)
    , limits(limits)
{
    socket->setParent(this);
    peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, &ClientConnection::readQuery);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!answered && !closing)
            log(QStringLiteral("closed by the client before a complete query (%1 bytes)")
                    .arg(received.size()));
        closing = true;
        finish();
    });
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        closeWith(answered
                      ? QStringLiteral("reply not taken within %1 ms").arg(this->limits.timeoutMs)
                      : QStringLiteral("no complete query within %1 ms (%2 bytes)")
                            .arg(this->limits.timeoutMs)
                            .arg(received.size()));
    });
    deadline.start(this->limits.timeoutMs);
    readQuery();
}

void ClientConnection::readQuery()
{
    if (answered || closing)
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
    if (!UpdateQuery::parse(received, requests, problem))
        return closeWith(QStringLiteral("malformed query: %1").arg(problem));
    QStringList summary;
    const QByteArray reply = UpdateReply::build(requests, catalogue, summary);
    answered = true;
    log(QStringLiteral("query: %1")
            .arg(summary.isEmpty() ? QStringLiteral("no components")
                                   : printable(summary.join(QLatin1String("; ")))));
    socket->write(reply);
    // Hands the reply to the kernel now: a client that half-closed its side still gets it.
    socket->flush();
    // Sends what is buffered, then closes; the deadline still bounds a client that never reads.
    socket->disconnectFromHost();
}

void ClientConnection::closeWith(const QString &reason)
{
    if (closing)
        return;
    closing = true;
    log(QStringLiteral("closed: %1").arg(reason));
    socket->abort();
    finish();
}

void ClientConnection::finish()
{
    if (done)
        return;
    done = true;
    emit finished();
}

void ClientConnection::log(const QString &text) const
{
    const QString line =
        QStringLiteral("%1 %2 %3\n")
            .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), peer, text);
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
}
