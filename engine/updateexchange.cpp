// The conversation with the update server.
#include "updateexchange.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

UpdateExchange::Result UpdateExchange::run(QTcpSocket &socket, const EngineConfig &config,
                                           const QByteArray &request, QDomDocument *reply)
{
    // A connected socket would ignore the new connection attempt and carry this request over
    // the old conversation.
    socket.abort();
    socket.connectToHost(config.updateHost, config.updatePort, QIODevice::ReadWrite);
    if (!socket.waitForConnected(config.serverWaitMs))
        return NotConnected;

    QElapsedTimer sinceConnected;
    sinceConnected.start();
    socket.write(request);
    socket.waitForBytesWritten(int(std::min<qint64>(config.serverWaitMs, config.replyTimeLimitMs)));
    return readReply(socket, config, sinceConnected, reply) ? Replied : CommunicationFailed;
}

// The server gives no length: the reply is complete once the bytes so far parse as a document,
// so the buffer is parsed again after every arrival, the first time before any wait.
bool UpdateExchange::readReply(QTcpSocket &socket, const EngineConfig &config,
                               const QElapsedTimer &sinceConnected, QDomDocument *reply)
{
    QByteArray buffer;
    while (!reply->setContent(buffer, false)) {
        const qint64 timeLeft = config.replyTimeLimitMs - sinceConnected.elapsed();
        if (timeLeft <= 0)
            return false;
        // Bytes that came in during an earlier wait are already here and raise no new signal.
        const bool hasData =
            socket.bytesAvailable() > 0 ||
            socket.waitForReadyRead(int(std::min<qint64>(config.serverWaitMs, timeLeft)));
        if (!hasData)
            return false;
        buffer += socket.readAll();
        if (buffer.size() > config.replySizeLimit)
            return false;
    }
    return true;
}
