// One client of the update server: reads one query within the size and time limits, answers
// it and closes the connection.
#pragma once

#include "updatereply.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QTcpSocket;
class ServerLog;
class SharedCatalogue;

struct ClientLimits
{
    int timeoutMs = 10000;        // for the whole connection, from accept to close
    qint64 maxQueryBytes = 65536; // a query that needs more is refused
    int maxComponents = 256;      // a query that names more is refused
};

class ClientConnection : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of socket. The catalogue and the log must outlive the connection.
    ClientConnection(QTcpSocket *socket, const SharedCatalogue &catalogue,
                     const ClientLimits &limits, ServerLog &log, QObject *parent = nullptr);
    ~ClientConnection() override;

signals:
    void finished();

private:
    void readQuery();
    void answer();
    void sendReply();
    void closeWith(const QString &reason);
    void finish();

    QTcpSocket *socket;
    const SharedCatalogue &catalogue;
    ClientLimits limits;
    ServerLog &log;
    QString peer;
    QByteArray received;
    std::unique_ptr<UpdateReply> reply;
    enum class State { Reading, Replying, Done } state = State::Reading;
    QTimer deadline;
};
