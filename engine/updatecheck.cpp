// The update check, from the messenger's query to the offered updates.
#include "updatecheck.h"

#include "acceptedreplies.h"
#include "messengerquery.h"
#include "replyverifier.h"
#include "updateexchange.h"
#include "updatequerylexer.h"
#include "updatereplyreader.h"

#include <QDateTime>
#include <QTcpSocket>

#include <unistd.h>

// The update list is filled only when acceptReply succeeds, so a reply that verification refuses
// still sets the outcome but offers nothing.
UpdateCheck::Result UpdateCheck::run(const EngineConfig &config)
{
    const QByteArray query = MessengerQuery::queryFrom(MessengerQuery::run(
        config.applicationDir, config.messengerTimeLimitMs, config.messengerOutputLimit));
    const QByteArray request = MessengerQuery::requestFrom(query);

    Result result;
    // The installed components come from the query text and not from the reply, so they are filled
    // even when the server cannot be reached.
    result.installed = UpdateQueryLexer::requestsOf(
        std::string_view(query.constData(), std::size_t(query.size())));
    QTcpSocket socket;
    UpdateReplyReader reply;
    switch (UpdateExchange::run(socket, config, request, &reply)) {
    case UpdateExchange::NotConnected:
        result.outcome = Outcome::failure(Outcome::ServerUnreachable);
        break;
    case UpdateExchange::CommunicationFailed:
        result.outcome = Outcome::failure(Outcome::ServerCommunicationFailed);
        // The reader's error reads "line N: why" when it refused the document; a timeout or an
        // oversize reply leaves it empty.
        result.outcome.reason = reply.errorString();
        break;
    case UpdateExchange::Replied:
        result.outcome = acceptReply(config, request, reply);
        if (result.outcome.succeeded())
            result.updates = reply.updates();
        break;
    }
    // The duplicate gives the result its own descriptor, so the socket closes only its own at the
    // end of this scope while the connection stays open; with no connection the descriptor is -1
    // and the result's connection is left unset.
    if (socket.socketDescriptor() >= 0)
        result.connection = FileDescriptor(::dup(int(socket.socketDescriptor())));
    return result;
}

// The issue time is kept only once the reply is accepted, so that a refused reply cannot move it.
Outcome UpdateCheck::acceptReply(const EngineConfig &config, const QByteArray &request,
                                 const UpdateReplyReader &reply)
{
    // With no reply keys, any reply that reads as Complete is accepted unsigned.
    if (config.replyPublicKeys.isEmpty())
        return Outcome();
    AcceptedReplies accepted(config.stateDir);
    const Outcome loaded = accepted.load();
    if (!loaded.succeeded())
        return loaded;
    // One reading of the clock serves both the expiry check and the cap on the recorded time, so
    // both are measured against the same instant.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const Outcome verified = ReplyVerifier(config.replyPublicKeys)
                                 .verify(request, reply.signature(), reply.offered(), now,
                                         accepted.newest(config.updateHost));
    if (!verified.succeeded())
        return verified;
    // A failure to record the time is the check's outcome, so a reply that verified still offers
    // nothing then.
    return accepted.record(config.updateHost,
                           ReplyVerifier::acceptedTimeOf(reply.signature(), now));
}
