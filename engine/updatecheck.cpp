// The update check, from the messenger's query to the offered updates.
#include "updatecheck.h"

#include "messengerquery.h"
#include "updateexchange.h"
#include "updatequeryreader.h"
#include "updatereply.h"

#include <QThread>

UpdateCheck::Result UpdateCheck::run(const EngineConfig &config, QThread *resultThread)
{
    const QByteArray query = MessengerQuery::queryFrom(MessengerQuery::run(
        config.applicationDir, config.messengerTimeLimitMs, config.messengerOutputLimit));
    const QByteArray request = MessengerQuery::requestFrom(query);

    Result result;
    result.installed = UpdateQueryReader::requestsOf(query.toStdString());
    result.socket = std::make_unique<QTcpSocket>();
    UpdateReply reply;
    switch (UpdateExchange::run(*result.socket, config, request, &reply)) {
    case UpdateExchange::NotConnected:
        result.outcome = Outcome::failure(Outcome::ServerUnreachable);
        break;
    case UpdateExchange::CommunicationFailed:
        result.outcome = Outcome::failure(Outcome::ServerCommunicationFailed);
        result.outcome.reason = reply.errorString();
        break;
    case UpdateExchange::Replied:
        result.updates = reply.updates();
        break;
    }
    result.socket->moveToThread(resultThread);
    return result;
}
