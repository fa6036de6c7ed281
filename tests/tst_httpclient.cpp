// The HTTP client and its replies: request order, streaming into a device, failures, abort.
#include "downloadmessages.h"
#include "filehttpserver.h"
#include "httpclient.h"
#include "httpheads.h"
#include "loopbackservers.h"
#include "scriptedhttpserver.h"

#include "testfiles.h"
#include <QBuffer>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <QtTest>

namespace {

using namespace TestFiles;

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port; the probe server is destroyed on
    // return, so nothing listens there afterwards and a connection to it is refused, and 0 comes
    // back only if listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QUrl local(quint16 port, const QString &path)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
}

// "/slow.bin" sends the first 100 bytes of a 5000-byte body and stalls there; anything else
// answers with an empty body.
void answerSlowBin(const ScriptedHttpServer::Request &request)
{
    // The head promises 5000 bytes but only 100 follow, so the client's reply stays mid-body with
    // one progress report, which gives the abort and delete tests a running request to end.
    if (request.target == "/slow.bin")
        request.socket->write(ScriptedHttpServer::responseHead(200, "OK", 5000) +
                              QByteArray(100, 'x'));
    else
        request.socket->write(ScriptedHttpServer::responseHead(200, "OK", 0));
}

} // namespace

// Each private slot is one Qt Test function; a slot ending in _data supplies the rows for the slot
// of the same name without the suffix.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsRequestsInOrder();
    void streamsBodyAsItArrives();
    void failures_data();
    void failures();
    void failedDeviceWriteFailsRequest_data();
    void failedDeviceWriteFailsRequest();
    void abortEndsRunningAndWaitingRequests();
    void abortSparesRequestsMadeMeanwhile();
    void replyAbortEndsOnlyItsRequest();
    void deletedReplyEndsItsRequest();
    void abortBeforeStart();
    void reusesConnectionAndAsksAgainIfClosed();
    void capsResponseHeaders_data();
    void capsResponseHeaders();
    void readsBodyFraming_data();
    void readsBodyFraming();
};

void TestHttpClient::initTestCase()
{
    // Runs once before any test function.
    LoopbackServers::reachDirectly();
}

void TestHttpClient::runsRequestsInOrder()
{
    QTemporaryDir root;
    const QByteArray body = randomBytes(5000);
    QVERIFY(writeFile(root.filePath("a.bin"), body));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    // Both requests are queued on one client before the event loop runs; only the GET is given a
    // device, so only its body can land in received.
    HttpReply *head = http.head(local(server.port(), "/a.bin"));
    HttpReply *get = http.get(local(server.port(), "/a.bin"), &received);
    QList<HttpReply *> finishedOrder;
    QList<HttpResponseHeader> headers;
    for (HttpReply *reply : {head, get}) {
        // The reply is captured by value because the loop variable changes on each pass, while the
        // lists are captured by reference and outlive the connections for this function's run.
        connect(reply, &HttpReply::finished, this, [&, reply] { finishedOrder.append(reply); });
        connect(reply, &HttpReply::headerReceived, this,
                [&](const HttpResponseHeader &header) { headers.append(header); });
    }
    // Nothing runs before the event loop.
    QVERIFY(!head->isFinished());

    // QTRY_COMPARE spins the event loop until both replies have finished or the wait times out.
    QTRY_COMPARE(finishedOrder.size(), 2);
    QCOMPARE(finishedOrder, QList<HttpReply *>({head, get}));
    QVERIFY(!head->failed());
    QVERIFY(!get->failed());
    // The HEAD also reports the file's Content-Length of 5000 although it carries no body.
    QCOMPARE(headers.size(), 2);
    for (const HttpResponseHeader &header : std::as_const(headers)) {
        QCOMPARE(header.statusCode(), 200);
        QCOMPARE(header.contentLength(), 5000);
    }
    QCOMPARE(received.data(), body);
    // The server's request lines show that the HEAD went out before the GET, both as HTTP/1.1.
    QTRY_COMPARE(server.requestLines(),
                 QList<QByteArray>({"HEAD /a.bin HTTP/1.1", "GET /a.bin HTTP/1.1"}));
}

void TestHttpClient::streamsBodyAsItArrives()
{
    const QByteArray body = randomBytes(2000);
    // The handler stores the socket so the test can send the rest of the body later; QPointer
    // turns null if that socket is deleted first.
    QPointer<QTcpSocket> held;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        held = request.socket;
        // The head announces 2000 bytes but only the first 1200 are sent now.
        held->write(ScriptedHttpServer::responseHead(200, "OK", body.size()) + body.left(1200));
    });
    QVERIFY(server.listen());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(server.port(), "/a.bin"), &received);
    QSignalSpy finished(get, &HttpReply::finished);
    QSignalSpy progress(get, &HttpReply::progress);

    // The first part is in the device while the server still holds the rest back.
    QTRY_COMPARE(received.data(), body.left(1200));
    // A progress report carries bytes received and the total as qint64, here 1200 of 2000.
    QCOMPARE(progress.last(), QVariantList({qint64(1200), qint64(2000)}));
    QVERIFY(finished.isEmpty());

    // The missing 800 bytes complete the body: 1200 + 800 = 2000.
    held->write(body.mid(1200));
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!get->failed());
    QCOMPARE(received.data(), body);
    QCOMPARE(progress.last(), QVariantList({qint64(2000), qint64(2000)}));
}

void TestHttpClient::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expectedError");

    // %1 stands for the server's port.
    QTest::newRow("error status") << "/missing.bin"
                                  << "Server returned 404 Not Found for /missing.bin";
    // The 301 carries a Location; the test later checks that no GET for that location reached the
    // server.
    QTest::newRow("redirect not followed")
        << "/moved.bin"
        << "Server returned 301 Moved Permanently for /moved.bin";
    // The server sends 1000 of 3000 announced bytes, then closes the connection.
    QTest::newRow("closed mid-body")
        << "/cut.bin"
        << "Download of http://127.0.0.1:%1/cut.bin failed: Connection closed";
    // The handler never answers /silent.bin and keeps its connection open, so only the 300 ms
    // transfer time-out ends it, shown as 0.3 seconds.
    QTest::newRow("no data in time")
        << "/silent.bin"
        << "No data came from http://127.0.0.1:%1/silent.bin for 0.3 seconds";
    QTest::newRow("connection refused")
        << "/refused.bin"
        << "Download of http://127.0.0.1:%1/refused.bin failed: Connection refused";
}

// Each failure ends its reply as failed with a clear text and writes no error page into the
// device; the request behind it still runs, on a connection of its own.
void TestHttpClient::failures()
{
    QFETCH(QString, path);
    QFETCH(QString, expectedError);

    // Paths without a branch, /silent.bin here, get no answer at all.
    ScriptedHttpServer server([](const ScriptedHttpServer::Request &request) {
        QTcpSocket *socket = request.socket;
        if (request.target == "/missing.bin") {
            socket->write(ScriptedHttpServer::responseHead(404, "Not Found", 9) + "not here\n");
        } else if (request.target == "/moved.bin") {
            socket->write("HTTP/1.1 301 Moved Permanently\r\nLocation: /other.bin\r\n"
                          "Content-Length: 0\r\n\r\n");
        } else if (request.target == "/cut.bin") {
            socket->write(ScriptedHttpServer::responseHead(200, "OK", 3000) +
                          QByteArray(1000, 'x'));
            socket->disconnectFromHost();
        } else if (request.target == "/next.bin") {
            socket->write(ScriptedHttpServer::responseHead(200, "OK", 0));
        }
    });
    QVERIFY(server.listen());
    const bool refused = path == "/refused.bin";
    // In the refused row both requests go to a port nobody listens on, so the second request fails
    // as well.
    const quint16 port = refused ? closedPort() : server.port();

    HttpClient http;
    // A time-out of 300 ms is what the "0.3 seconds" text of the silent row comes from.
    http.setTransferTimeout(300);
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(port, path), &received);
    HttpReply *next = http.head(local(port, "/next.bin"));
    QSignalSpy getFinished(get, &HttpReply::finished);
    QSignalSpy nextFinished(next, &HttpReply::finished);

    // The wait is on the queued HEAD, which ends after the failing GET.
    QTRY_COMPARE(nextFinished.size(), 1);
    QCOMPARE(getFinished.size(), 1);
    QVERIFY(get->failed());
    // replace changes the fetched local string in place, putting in the port actually used.
    QCOMPARE(DownloadMessages::failure(get->failure()),
             expectedError.replace("%1", QString::number(port)));
    // For /cut.bin the 1000 bytes that did arrive may already be in the device, so only the other
    // rows require it to be empty.
    if (path != "/cut.bin")
        QVERIFY(received.data().isEmpty());
    QCOMPARE(next->failed(), refused);
    // The server lists requests as method and target, so this shows that the follow-up HEAD
    // reached it in every row but the refused one.
    QCOMPARE(server.requests().contains("HEAD /next.bin"), !refused);
    QVERIFY(!server.requests().contains("GET /other.bin"));
}

void TestHttpClient::failedDeviceWriteFailsRequest_data()
{
    QTest::addColumn<int>("size");
    // Small writes stay in the file's buffer until it is flushed; large ones go straight out.
    QTest::newRow("buffered") << 1000;
    // 300000 bytes take the unbuffered route through the file.
    QTest::newRow("direct") << 300000;
}

void TestHttpClient::failedDeviceWriteFailsRequest()
{
    QFETCH(int, size);
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("a.bin"), randomBytes(size)));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    // /dev/full opens for writing, but each write to it fails with "No space left on device".
    QFile full("/dev/full");
    QVERIFY(full.open(QIODevice::WriteOnly));
    HttpClient http;
    HttpReply *get = http.get(local(server.port(), "/a.bin"), &full);
    QSignalSpy finished(get, &HttpReply::finished);

    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(get->failed());
    // The text names the URL path being stored, not the device.
    QCOMPARE(DownloadMessages::failure(get->failure()),
             "Could not store /a.bin: No space left on device");
}

void TestHttpClient::abortEndsRunningAndWaitingRequests()
{
    QPointer<QTcpSocket> held;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        held = request.socket;
        // As in answerSlowBin, 100 of 5000 announced bytes are sent and the rest never come.
        held->write(ScriptedHttpServer::responseHead(200, "OK", 5000) + QByteArray(100, 'x'));
    });
    QVERIFY(server.listen());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(server.port(), "/slow.bin"), &received);
    HttpReply *next = http.head(local(server.port(), "/next.bin"));
    QSignalSpy getFinished(get, &HttpReply::finished);
    QSignalSpy nextFinished(next, &HttpReply::finished);
    QSignalSpy progress(get, &HttpReply::progress);
    // One progress report means the GET is mid-body when abort is called.
    QTRY_COMPARE(progress.size(), 1);

    http.abort();
    // Both are reported at once, as failed.
    QCOMPARE(getFinished.size(), 1);
    QCOMPARE(nextFinished.size(), 1);
    QCOMPARE(DownloadMessages::failure(get->failure()), "Request aborted");
    QCOMPARE(DownloadMessages::failure(next->failure()), "Request aborted");

    // The client closes its connection, which the server counts once.
    QTRY_COMPARE(server.closedConnections(), 1);
    QCOMPARE(getFinished.size(), 1);
    // The queued HEAD was never sent.
    QCOMPARE(server.requests(), QList<QByteArray>({"GET /slow.bin"}));
}

// What a slot does about an aborted reply is its own business: a request it makes runs, and a
// waiting reply it deletes is not reported.
void TestHttpClient::abortSparesRequestsMadeMeanwhile()
{
    ScriptedHttpServer server(answerSlowBin);
    QVERIFY(server.listen());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(server.port(), "/slow.bin"), &received);
    // QPointer lets the test see whether the finished slot has deleted this waiting reply.
    QPointer<HttpReply> deleted = http.head(local(server.port(), "/deleted.bin"));
    HttpReply *again = nullptr;
    // The slot runs inside http.abort(), since the GET finishes there; it deletes the waiting
    // reply and queues a new request on the same client.
    connect(get, &HttpReply::finished, this, [&] {
        delete deleted;
        again = http.head(local(server.port(), "/again.bin"));
    });
    QSignalSpy progress(get, &HttpReply::progress);
    QTRY_COMPARE(progress.size(), 1);

    http.abort();
    QVERIFY(get->failed());
    QVERIFY(!deleted);
    // again was set by the slot while abort was running.
    QVERIFY(again);
    QTRY_VERIFY(again->isFinished());
    QVERIFY(!again->failed());
    // /deleted.bin never reached the server, while the request made during the abort did.
    QCOMPARE(server.requests(), QList<QByteArray>({"GET /slow.bin", "HEAD /again.bin"}));
}

// Aborting one reply closes its connection; the request behind it runs on a new one.
void TestHttpClient::replyAbortEndsOnlyItsRequest()
{
    ScriptedHttpServer server(answerSlowBin);
    QVERIFY(server.listen());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(server.port(), "/slow.bin"), &received);
    HttpReply *next = http.head(local(server.port(), "/next.bin"));
    QSignalSpy getFinished(get, &HttpReply::finished);
    QSignalSpy nextFinished(next, &HttpReply::finished);
    QSignalSpy progress(get, &HttpReply::progress);
    QTRY_COMPARE(progress.size(), 1);

    // Aborting just this reply reports it as finished at once.
    get->abort();
    QCOMPARE(getFinished.size(), 1);
    QCOMPARE(DownloadMessages::failure(get->failure()), "Request aborted");
    // The queued HEAD has not finished yet; it runs later, on a new connection.
    QVERIFY(nextFinished.isEmpty());

    QTRY_COMPARE(nextFinished.size(), 1);
    QVERIFY(!next->failed());
    QCOMPARE(server.requests(), QList<QByteArray>({"GET /slow.bin", "HEAD /next.bin"}));
    // Only the aborted connection was closed.
    QCOMPARE(server.closedConnections(), 1);
    // A second abort on a finished reply emits nothing more.
    get->abort();
    QCOMPARE(getFinished.size(), 1);
}

// A reply deleted before it has finished takes its request with it: a waiting one is never sent,
// a running one's connection is closed. Neither says anything, and the client goes on.
void TestHttpClient::deletedReplyEndsItsRequest()
{
    ScriptedHttpServer server(answerSlowBin);
    QVERIFY(server.listen());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    // The reply is deleted right after it was queued, so its request never appears among the
    // server's requests.
    delete http.head(local(server.port(), "/never.bin"));
    HttpReply *get = http.get(local(server.port(), "/slow.bin"), &received);
    HttpReply *next = http.head(local(server.port(), "/next.bin"));
    QSignalSpy nextFinished(next, &HttpReply::finished);
    QSignalSpy progress(get, &HttpReply::progress);
    QTRY_COMPARE(progress.size(), 1);

    // Deleting the running reply closes its connection; the queued HEAD then runs and succeeds.
    delete get;
    QTRY_COMPARE(nextFinished.size(), 1);
    QVERIFY(!next->failed());
    QCOMPARE(server.requests(), QList<QByteArray>({"GET /slow.bin", "HEAD /next.bin"}));
    QCOMPARE(server.closedConnections(), 1);
}

void TestHttpClient::abortBeforeStart()
{
    HttpClient http;
    // Aborted before the event loop runs, so the request never starts, yet it still reports
    // "Request aborted".
    HttpReply *first = http.head(local(closedPort(), "/a.bin"));
    QSignalSpy firstFinished(first, &HttpReply::finished);
    http.abort();
    QCOMPARE(firstFinished.size(), 1);
    QCOMPARE(DownloadMessages::failure(first->failure()), "Request aborted");

    // The client takes new requests after an abort.
    HttpReply *head = http.head(local(closedPort(), "/b.bin"));
    QSignalSpy finished(head, &HttpReply::finished);
    // Nothing listens on the new closed port, so this request fails with "Connection refused".
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(head->failed());
    QVERIFY(
        DownloadMessages::failure(head->failure()).endsWith("/b.bin failed: Connection refused"));
    // The first reply is not reported a second time.
    QCOMPARE(firstFinished.size(), 1);
}

// Requests share a connection while the server keeps it open. A request that the server
// closes that connection on without answering, as an idle connection's time-out would, is sent
// again on a new one.
void TestHttpClient::reusesConnectionAndAsksAgainIfClosed()
{
    QList<quint16> connections;
    // The client's port tells connections apart: two requests from the same peer port came over
    // the same connection.
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        connections.append(request.socket->peerPort());
        // The second request on any connection gets no answer and its connection is closed. The
        // HEAD on port P (count 1) is answered, the GET on P (count 2) is dropped, and the retried
        // GET on a new port Q (count 1) is answered.
        if (connections.count(request.socket->peerPort()) == 2) {
            request.socket->disconnectFromHost();
            return;
        }
        // Both answers announce 4 bytes, but only the GET is sent the body "body"; the HEAD gets
        // none.
        const QByteArray body = request.method == "GET" ? "body" : "";
        request.socket->write(ScriptedHttpServer::responseHead(200, "OK", 4) + body);
    });
    QVERIFY(server.listen());

    HttpClient http;
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *head = http.head(local(server.port(), "/a.bin"));
    HttpReply *get = http.get(local(server.port(), "/a.bin"), &received);
    QSignalSpy finished(get, &HttpReply::finished);

    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(head->isFinished());
    QVERIFY(!head->failed());
    QVERIFY(!get->failed());
    QCOMPARE(received.data(), "body");
    QCOMPARE(server.requests(), QList<QByteArray>({"HEAD /a.bin", "GET /a.bin", "GET /a.bin"}));
    QCOMPARE(connections.at(1), connections.at(0));
    // The retry came over a different connection than the first two requests.
    QVERIFY(connections.at(2) != connections.at(0));
}

void TestHttpClient::capsResponseHeaders_data()
{
    QTest::addColumn<QByteArray>("response");
    // Sent over and over after the response, until the client closes the connection.
    QTest::addColumn<QByteArray>("endless");
    QTest::addColumn<bool>("refused");

    // The header line never ends: 4096 more 'a' bytes follow again and again.
    QTest::newRow("endless header line")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Endless: ") << QByteArray(4096, 'a') << true;
    // Each interim head is 25 bytes, so one write of this value is 2500 bytes, and the stream of
    // them never reaches a final response.
    QTest::newRow("endless interim responses")
        << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(100) << true;
    // The last two rows send a finite head followed by the body "ok"; only the one past the cap is
    // refused.
    QTest::newRow("many small fields past the cap")
        << HttpHeads::ofSize(70 * 1024, 24) + "ok" << QByteArray() << true;
    QTest::newRow("headers of exactly the cap")
        << HttpHeads::ofSize(64 * 1024, 2000) + "ok" << QByteArray() << false;
}

// However much a server sends of a response head, the client holds at most 64 KiB of it and
// then gives up with a text of its own; it does not wait for the transfer time-out.
void TestHttpClient::capsResponseHeaders()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, endless);
    QFETCH(bool, refused);

    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        QTcpSocket *socket = request.socket;
        socket->write(response);
        if (endless.isEmpty())
            return;
        const auto sendMore = [socket, endless] {
            // More is queued only while fewer than four copies are waiting to be written, and each
            // bytesWritten tops it up again, so the server sends without end while its own buffer
            // stays bounded.
            if (socket->bytesToWrite() < 4 * endless.size())
                socket->write(endless);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, sendMore);
        sendMore();
    });
    QVERIFY(server.listen());

    HttpClient http;
    // A ten-minute transfer time-out outlasts the 60 s wait below, so a finished reply shows that
    // the cap ended it, not the time-out.
    http.setTransferTimeout(10 * 60 * 1000);
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(server.port(), "/a.bin"), &received);
    QSignalSpy finished(get, &HttpReply::finished);
    QSignalSpy headers(get, &HttpReply::headerReceived);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(get->failed(), refused);
    if (!refused) {
        QCOMPARE(received.data(), "ok");
        return;
    }
    QCOMPARE(DownloadMessages::failure(get->failure()),
             QString("The response headers from http://127.0.0.1:%1/a.bin exceed 64 KiB")
                 .arg(server.port()));
    // No headerReceived was emitted, since no head was ever accepted.
    QVERIFY(headers.isEmpty());
    QVERIFY(received.data().isEmpty());
    // The client closed the connection while the server was still sending.
    QTRY_COMPARE(server.closedConnections(), 1);
}

void TestHttpClient::readsBodyFraming_data()
{
    QTest::addColumn<QByteArray>("response");
    // Whether the server closes the connection after the response.
    QTest::addColumn<bool>("close");
    QTest::addColumn<QByteArray>("body");
    // Empty for success; %1 stands for the server's port.
    QTest::addColumn<QString>("expectedError");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray large = randomBytes(300000);
    // Chunk sizes are hexadecimal: 5 gives "first", 1 (with an extension) gives "-", and 493E0 is
    // 300000, the size of large; then the last chunk 0 and a trailer field.
    QTest::newRow("chunked, with extensions and trailer")
        << chunked + "5\r\nfirst\r\n1;name=value\r\n-\r\n493E0\r\n" + large +
               "\r\n0\r\nChecksum: none\r\n\r\n"
        << false << "first-" + large << QString();
    // Hex 10 announces 16 bytes, but only the 6 of "second" arrive before the close; the bytes
    // that did come are still written to the device.
    QTest::newRow("chunked, cut off mid-chunk")
        << chunked + "5\r\nfirst\r\n10\r\nsecond" << true << QByteArray("firstsecond")
        << "Download of http://127.0.0.1:%1/a.bin failed: Connection closed";
    QTest::newRow("interim responses first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.bin>\r\n\r\n" + ok +
               "Content-Length: 4\r\n\r\nbody"
        << false << QByteArray("body") << QString();
    // With neither Content-Length nor chunked coding, the body runs until the server closes the
    // connection.
    QTest::newRow("body until the connection closes")
        << ok + "\r\n" + large << true << large << QString();
    // Only the 4 announced bytes are stored; "extra" is left out.
    QTest::newRow("bytes past Content-Length")
        << ok + "Content-Length: 4\r\n\r\nbodyextra" << false << QByteArray("body") << QString();
    // A folded field makes the whole response invalid, so nothing reaches the device.
    QTest::newRow("folded header field")
        << ok + "Content-Length: 4\r\nX-Folded: a\r\n b\r\n\r\nbody" << false << QByteArray()
        << "The response from http://127.0.0.1:%1/a.bin is not valid HTTP";
}

// Each way of ending a body stores exactly the body; a response that cannot be read safely
// fails before any of it reaches the device.
void TestHttpClient::readsBodyFraming()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, close);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedError);

    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        request.socket->write(response);
        if (close)
            request.socket->disconnectFromHost();
    });
    QVERIFY(server.listen());

    HttpClient http;
    http.setTransferTimeout(60000);
    QBuffer received;
    QVERIFY(received.open(QIODevice::WriteOnly));
    HttpReply *get = http.get(local(server.port(), "/a.bin"), &received);
    QSignalSpy finished(get, &HttpReply::finished);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(get->failed(), !expectedError.isEmpty());
    QCOMPARE(received.data(), body);
    if (!expectedError.isEmpty())
        QCOMPARE(DownloadMessages::failure(get->failure()), expectedError.arg(server.port()));
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
