// One client of the update server: reads one query within the size and time limits, answers
// it and closes the connection.
#pragma once

#include <QObject>
#include <QTimer>

class Catalogue;
class QTcpSocket;

struct ClientLimits
{
    int timeoutMs = 10000;        // for the whole connection, from accept to close
    qint64 maxQueryBytes = 65536; // a query that needs more is refused
};

class ClientConnection : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of socket. The catalogue must outlive the connection.
    ClientConnection(QTcpSocket *socket, const Catalogue &catalogue, const ClientLimits &limits,
                     QObject *parent = nullptr);

signals:
    void finished();

private:
    void readQuery();
    void answer();
    void closeWith(const QString &reason);
    void finish();
    void log(const QString &text) const;

    QTcpSocket *socket;
    const Catalogue &catalogue;
    ClientLimits limits;
    QString peer;
    QByteArray received;
    bool answered = false;
    bool closing = false;
    bool done = false;
    QTimer deadline;
};
