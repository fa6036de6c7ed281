// One request of an HttpClient and what came of it.
#include "httpreply.h"

#include "httpclient.h"

HttpReply::HttpReply(HttpClient *client, const QByteArray &method, const QUrl &url,
                     QIODevice *device, qint64 from, const QByteArray &ifRange)
    : QObject(client)
    , client(client)
    , method(method)
    , target(url)
    , device(device)
    , rangeStart(from)
    , ifRange(ifRange)
{
}

HttpReply::~HttpReply()
{
    if (client && !done)
        client->forget(this);
}

void HttpReply::abort()
{
    if (done || !client)
        return;
    client->abortReply(this);
}

void HttpReply::finish(const Outcome &outcome)
{
    done = true;
    result = outcome;
    emit finished();
}
