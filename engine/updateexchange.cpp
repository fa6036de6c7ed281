// The conversation with the update server.
#include "updateexchange.h"

#include "updatereplyreader.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

UpdateExchange::Result UpdateExchange::run(QTcpSocket &socket, const EngineConfig &config,
                                           const QByteArray &request, UpdateReplyReader *reply)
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

// The server gives no length: the reply is complete once its root element has ended. Each
// arrival is read once, where it continues the document.
bool UpdateExchange::readReply(QTcpSocket &socket, const EngineConfig &config,
                               const QElapsedTimer &sinceConnected, UpdateReplyReader *reply)
{
    qint64 received = 0;
    for (;;) {
        const qint64 timeLeft = config.replyTimeLimitMs - sinceConnected.elapsed();
        if (timeLeft <= 0)
            return false;
        // Bytes that came in during an earlier wait are already here and raise no new signal.
        const bool hasData =
            socket.bytesAvailable() > 0 ||
            socket.waitForReadyRead(int(std::min<qint64>(config.serverWaitMs, timeLeft)));
        if (!hasData)
            return false;
        const QByteArray bytes = socket.read(config.replySizeLimit + 1 - received);
        received += bytes.size();
        if (received > config.replySizeLimit)
            return false;
        switch (reply->addData(bytes)) {
        case UpdateReplyReader::Progress::Complete:
            return true;
        case UpdateReplyReader::Progress::Refused:
            return false;
        case UpdateReplyReader::Progress::NeedsMore:
            break;
        }
    }
}
