// The conversation with the update server: the request goes out in one write, and the reply is
// read until it forms a whole XML document.
#pragma once

#include "engineconfig.h"

#include <QByteArray>

class UpdateReplyReader;

class QElapsedTimer;
class QTcpSocket;

class UpdateExchange
{
public:
    enum Result { Replied, NotConnected, CommunicationFailed };

    // Connects socket to the configured update server, writes request as it is and reads the
    // reply into *reply as it arrives. Each wait is bounded by serverWaitMs; the reply as a whole
    // by replyTimeLimitMs and replySizeLimit, past which it counts as a failed exchange, as does
    // a reply that the reader refuses. A connection left over from an earlier exchange is
    // dropped first. After a reply the socket stays connected.
    [[nodiscard]] static Result run(QTcpSocket &socket, const EngineConfig &config,
                                    const QByteArray &request, UpdateReplyReader *reply);

private:
    [[nodiscard]] static bool readReply(QTcpSocket &socket, const EngineConfig &config,
                                        const QElapsedTimer &sinceConnected,
                                        UpdateReplyReader *reply);
};
