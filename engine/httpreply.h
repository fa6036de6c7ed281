// One request of an HttpClient and what came of it: the response head, the progress of the body
// and the end, as signals of its own.
#pragma once

#include "httpresponseheader.h"
#include "outcome.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

class HttpClient;
class QIODevice;

// The client is the parent of its replies and deletes the ones left when it goes. A caller that
// is done with a reply deletes it, best with deleteLater() once finished() has come; deleting one
// that has not finished ends its request without a signal.
class HttpReply : public QObject
{
    Q_OBJECT

public:
    ~HttpReply() override;

    [[nodiscard]] QUrl url() const { return target; }
    [[nodiscard]] bool isFinished() const { return done; }
    // Only meaningful once finished() has come.
    [[nodiscard]] bool failed() const { return !result.succeeded(); }
    [[nodiscard]] Outcome failure() const { return result; }

    // Ends the request as failed (RequestAborted), at once, from within this call; a request that
    // has not started yet is not sent. Nothing happens once the reply has finished.
    void abort();

signals:
    // Only for responses with a 2xx status: any other status fails the request, so that no error
    // page is ever taken for the resource.
    void headerReceived(const HttpResponseHeader &header);
    // done is the number of body bytes written so far; total is the announced size, or 0.
    void progress(qint64 done, qint64 total);
    // Comes exactly once, successful or not.
    void finished();

private:
    friend class HttpClient;

    HttpReply(HttpClient *client, const QByteArray &method, const QUrl &url, QIODevice *device,
              qint64 from, const QByteArray &ifRange);
    void finish(const Outcome &outcome);

    HttpClient *client;
    const QByteArray method;
    const QUrl target;
    QIODevice *const device;
    // Cleared when the server does not continue the range and the whole resource is asked for.
    qint64 rangeStart;
    QByteArray ifRange;
    bool done = false;
    Outcome result;
};
