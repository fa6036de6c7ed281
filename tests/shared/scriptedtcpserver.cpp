// A scripted TCP server on 127.0.0.1 for tests.
#include "scriptedtcpserver.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// How often the serving thread looks up from a blocking wait to see whether it should stop.
const int pollMs = 20;
const int receiveTimeoutMs = 10000;

} // namespace

ScriptedTcpServer::Step ScriptedTcpServer::receive(qsizetype totalBytes)
{
    return {Step::Receive, {}, totalBytes, 0};
}

ScriptedTcpServer::Step ScriptedTcpServer::send(const QByteArray &bytes)
{
    return {Step::Send, bytes, 0, 0};
}

ScriptedTcpServer::Step ScriptedTcpServer::drip(const QByteArray &bytes, int intervalMs)
{
    return {Step::Drip, bytes, 0, intervalMs};
}

ScriptedTcpServer::Step ScriptedTcpServer::pause(int milliseconds)
{
    return {Step::Pause, {}, 0, milliseconds};
}

ScriptedTcpServer::Step ScriptedTcpServer::close()
{
    return {Step::Close, {}, 0, 0};
}

ScriptedTcpServer::ScriptedTcpServer(const QList<QList<Step>> &scripts)
    : scripts(scripts)
{
    thread.reset(QThread::create([this] { serve(); }));
    thread->start();
    QMutexLocker locker(&mutex);
    while (!listening)
        changed.wait(&mutex);
}

ScriptedTcpServer::~ScriptedTcpServer()
{
    stopping = true;
    thread->wait();
}

QList<QByteArray> ScriptedTcpServer::received() const
{
    QMutexLocker locker(&mutex);
    return receivedBytes;
}

bool ScriptedTcpServer::waitForEndedConnections(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&mutex);
    while (endedConnections < count) {
        if (!changed.wait(&mutex, deadline))
            return false;
    }
    return true;
}

quint16 ScriptedTcpServer::unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void ScriptedTcpServer::serve()
{
    QTcpServer server;
    const bool ok = server.listen(QHostAddress::LocalHost, 0);
    {
        QMutexLocker locker(&mutex);
        listeningPort = ok ? server.serverPort() : 0;
        listening = true;
        changed.wakeAll();
    }
    for (int index = 0; ok && !stopping;) {
        if (!server.waitForNewConnection(pollMs))
            continue;
        std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
        {
            QMutexLocker locker(&mutex);
            receivedBytes.append(QByteArray());
        }
        play(scripts.at(std::min<qsizetype>(index, scripts.size() - 1)), *connection, index);
        connection->abort();
        QMutexLocker locker(&mutex);
        ++endedConnections;
        ++index;
        changed.wakeAll();
    }
}

void ScriptedTcpServer::play(const QList<Step> &script, QTcpSocket &connection, int index)
{
    for (const Step &step : script) {
        switch (step.kind) {
        case Step::Receive: {
            const QDeadlineTimer deadline(receiveTimeoutMs);
            while (received().at(index).size() < step.count && connectionUsable(connection) &&
                   !deadline.hasExpired())
                readAvailable(connection, index, pollMs);
            break;
        }
        case Step::Send:
            connection.write(step.bytes);
            connection.waitForBytesWritten(receiveTimeoutMs);
            break;
        case Step::Drip:
            for (char byte : step.bytes) {
                if (!connectionUsable(connection))
                    return;
                connection.write(&byte, 1);
                connection.waitForBytesWritten(receiveTimeoutMs);
                readAvailable(connection, index, step.milliseconds);
            }
            break;
        case Step::Pause:
            QThread::msleep(step.milliseconds);
            break;
        case Step::Close:
            readAvailable(connection, index, 0);
            return;
        }
    }
    holdUntilClosed(connection, index);
}

// Records what has arrived, waiting up to waitMs for something to arrive first.
void ScriptedTcpServer::readAvailable(QTcpSocket &connection, int index, int waitMs)
{
    if (connection.bytesAvailable() == 0 && waitMs > 0)
        connection.waitForReadyRead(waitMs);
    const QByteArray bytes = connection.readAll();
    QMutexLocker locker(&mutex);
    receivedBytes[index] += bytes;
}

void ScriptedTcpServer::holdUntilClosed(QTcpSocket &connection, int index)
{
    while (connectionUsable(connection))
        readAvailable(connection, index, pollMs);
    readAvailable(connection, index, 0);
}

bool ScriptedTcpServer::connectionUsable(const QTcpSocket &connection) const
{
    return !stopping && connection.state() == QAbstractSocket::ConnectedState;
}
