// The engine's download run against real HTTP servers on loopback: sizes, progress, stored
// files, the package port, abort, failures, refused links, the proxy and resumed downloads.
#include "downloadmessages.h"
#include "filehttpserver.h"
#include "loopbackservers.h"
#include "recordeddownload.h"
#include "request.h"
#include "scriptedhttpserver.h"
#include "update.h"
#include "vornupdaterengine.h"

#include "testfiles.h"
#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <QtTest>

#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TestFiles;

// Finds a loopback port that nothing listens on: a probe server lets the system pick a free port,
// and its number is returned once the probe is gone, so a connection to it is refused. The result
// is 0 when the probe cannot listen.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe is destroyed as the function returns, which closes its listener and leaves the
    // returned port unbound.
    return probe.serverPort();
}

// An update that carries only a name and a link, with no published size or digest. The progress of
// such a package counts on the sizes the package server announces in its HEAD answers, as
// reportsOverallProgress shows.
Update package(const char *name, const QString &link)
{
    return Update("vorn", name, "plugin", "2.0", "", "", "", "", "", "", link.toStdString(), false,
                  0);
}

// A package whose size the update server publishes, and nothing else about it.
Update publishedPackage(const char *name, const QString &link, quint64 size)
{
    // Unlike package(), the Integrity part marks a size as published, and the run counts on it in
    // place of what the package server announces.
    Update::Integrity facts;
    facts.hasSize = true;
    facts.size = size;
    return Update("vorn", name, "plugin", "2.0", "", "", "", "", "", "", link.toStdString(), false,
                  0, facts);
}

// A package whose size and digest the update server publishes: one that may resume.
Update digestedPackage(const char *name, const QString &link, const QByteArray &body)
{
    // The digest is taken over the exact bytes the server will send, hex-encoded. A whole,
    // unaltered body therefore matches, while a body of the same length but other bytes fails
    // verification.
    Update::Integrity facts;
    facts.hasSize = true;
    facts.size = quint64(body.size());
    facts.sha256 = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString();
    return Update("vorn", name, "plugin", "2.0", "", "", "", "", "", "", link.toStdString(), false,
                  0, facts);
}

// The package server of the resumption tests, for one package of 4000 bytes. A GET without a
// range gets the whole body, cut after cutAfter bytes while that is set (>= 0), or silent after
// them while stall is set. A GET with a range is answered as rangeAnswer says:
//   "if-range"   206 with the rest if If-Range names the current validator, else 200 whole;
//   "whole"      200 with the whole body, as a server that knows no ranges;
//   "elsewhere"  206 with a part that starts one byte before the one asked for;
//   "416"        416 Range Not Satisfiable;
//   "other file" 206 with the rest of other bytes, as a server that ignores If-Range would after
//                the file changed.
// Every GET's "Range | If-Range" is recorded in ranges.
struct ResumingServer
{
    // randomBytes gives the same bytes for the same size, so a digest computed elsewhere from
    // randomBytes(4000) describes this body too.
    QByteArray body = TestFiles::randomBytes(4000);
    // The value keeps its quotes as it appears on the wire; the resumption tests switch the header
    // to Last-Modified and compare the exact bytes the client echoes in If-Range.
    QByteArray validatorHeader = "ETag";
    QByteArray validator = "\"v1\"";
    QString rangeAnswer = "if-range";
    // -1 means the whole 4000 bytes are sent. For example, 2000 sends the head announcing 4000
    // followed by only the first half.
    qint64 cutAfter = -1;
    // Applies only when cutAfter is set: the connection then stays open after the cut bytes, so
    // the client sees silence instead of a closed connection.
    bool stall = false;
    QList<QByteArray> ranges;
    // The handler holds this, so each request is answered from the fields as they are at that
    // moment. The tests rely on this when they change cutAfter, validator and rangeAnswer between
    // two runs against the same server.
    ScriptedHttpServer server{[this](const ScriptedHttpServer::Request &r) {
        answer(r);
    }};

    // The validator header and any extra header are inserted before the final CRLF, the empty line
    // that ends the head. For example, "...Content-Length: 4000\r\n\r\n" becomes
    // "...Content-Length: 4000\r\nETag: \"v1\"\r\n\r\n".
    QByteArray head(int status, const QByteArray &reason, qint64 length,
                    const QByteArray &extra = QByteArray()) const
    {
        QByteArray head = ScriptedHttpServer::responseHead(status, reason, length);
        head.insert(head.size() - 2, validatorHeader + ": " + validator + "\r\n" + extra);
        return head;
    }

    void answer(const ScriptedHttpServer::Request &request)
    {
        QTcpSocket *socket = request.socket;
        // A HEAD answer gives only the size and the validator, and is never recorded in ranges.
        if (request.method == "HEAD") {
            socket->write(head(200, "OK", body.size()));
            return;
        }
        const QByteArray range = request.header("Range");
        // A resumed GET records, for example, "bytes=2000- | \"v1\"", while a plain GET records "
        // | " because both headers are empty.
        ranges.append(range + " | " + request.header("If-Range"));
        // The whole body is sent when no range is asked for, when the server plays one without
        // range support, or when If-Range names an older validator. For example, a client that
        // stored "\"v1\"" while the server now has "\"v2\"" gets a 200 with all 4000 bytes.
        if (range.isEmpty() || rangeAnswer == "whole" ||
            (rangeAnswer == "if-range" && request.header("If-Range") != validator)) {
            // Content-Length still announces the full size, so a cut answer is shorter than its
            // head promises; this is what the client detects as a closed or stalled download.
            const qint64 sent = cutAfter >= 0 ? cutAfter : body.size();
            socket->write(head(200, "OK", body.size()) + body.left(sent));
            if (cutAfter >= 0 && !stall)
                socket->disconnectFromHost();
            return;
        }
        if (rangeAnswer == "416") {
            socket->write(head(416, "Range Not Satisfiable", 0));
            return;
        }
        // Reads N from "bytes=N-" by skipping the six characters of "bytes=" and dropping the
        // trailing dash. For "bytes=2000-", of length 11, mid(6, 4) gives "2000".
        const qint64 asked = range.mid(6, range.size() - 7).toLongLong();
        // For the "elsewhere" answer, a request for 2000 is served from 1999, so the part does not
        // begin where the client's kept bytes end.
        const qint64 start = rangeAnswer == "elsewhere" ? asked - 1 : asked;
        // The other file has the same length but different bytes, so sizes and ranges all agree
        // and only the digest can reject the result.
        const QByteArray served = rangeAnswer == "other file" ? QByteArray(body.size(), 'x') : body;
        const QByteArray part = served.mid(start);
        // For a request for 2000, this gives "bytes 2000-3999/4000"; for the "elsewhere" answer,
        // "bytes 1999-3999/4000".
        const QByteArray contentRange = "Content-Range: bytes " + QByteArray::number(start) + '-' +
                                        QByteArray::number(body.size() - 1) + '/' +
                                        QByteArray::number(body.size()) + "\r\n";
        socket->write(head(206, "Partial Content", part.size(), contentRange) + part);
    }
};

// Returns the names of everything in the cache, hidden files included and without "." and "..", so
// any file the engine leaves there shows up in the comparison.
QStringList cacheEntries(const QString &cache)
{
    return QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storesPackagesAsServed();
    void fetchesPathOnPackagePort();
    void reportsOverallProgress();
    void countsLargePackagesExactly();
    void missingContentLengthCountsZero();
    void emptyUpdateListQueuesNothing();
    void announcesPackageBeforeOpeningItsFile();
    void abortStaysSilent_data();
    void abortStaysSilent();
    void destroyingEngineRemovesItsDirectory();
    void failures_data();
    void failures();
    void boundedDownloads_data();
    void boundedDownloads();
    void hostileSizesDoNotOverflow();
    void progressCountsPublishedSizes();
    void failedDeltaFetchesThePackage_data();
    void failedDeltaFetchesThePackage();
    void refusesLinksOutsideDownloadDir_data();
    void refusesLinksOutsideDownloadDir();
    void downloadsThroughProxy_data();
    void downloadsThroughProxy();
    void fixedNameDirectoryIsIrrelevant_data();
    void fixedNameDirectoryIsIrrelevant();
    void keepsWhatArrived_data();
    void keepsWhatArrived();
    void resumesInTheNextRun_data();
    void resumesInTheNextRun();
    void unusableCacheStillDownloads();
};

// Runs once before all cases; every other case reaches its loopback servers without any proxy.
void TestDownload::initTestCase()
{
    // One test names a proxy itself.
    LoopbackServers::reachDirectly();
}

// Three packages of 1000, 300000 and 7000 bytes; the third lies in a subfolder on the server.
void TestDownload::storesPackagesAsServed()
{
    QTemporaryDir root;
    const QByteArray alpha = randomBytes(1000);
    const QByteArray beta = randomBytes(300000);
    const QByteArray gamma = randomBytes(7000);
    QVERIFY(QDir(root.path()).mkdir("sub"));
    QVERIFY(writeFile(root.filePath("a.zip"), alpha));
    QVERIFY(writeFile(root.filePath("b.zip"), beta));
    QVERIFY(writeFile(root.filePath("sub/c.zip"), gamma));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    // The links carry no port, so the requests go to the port given here as the run's package
    // port.
    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/a.zip"),
                                         package("beta", "http://127.0.0.1/b.zip"),
                                         package("gamma", "http://127.0.0.1/sub/c.zip")});
    // The folders of a link's path are made in the run's own download directory.
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    // Each package is announced in list order and the run ends with one "finished";
    // withoutProgress drops the percentages in between.
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "file:beta", "file:gamma", "finished"}));
    QCOMPARE(run.events.at(run.events.size() - 2), "progress:100");
    QCOMPARE(readFile(run.downloadDir() + "/a.zip"), alpha);
    QCOMPARE(readFile(run.downloadDir() + "/b.zip"), beta);
    QCOMPARE(readFile(run.downloadDir() + "/sub/c.zip"), gamma);
    // All HEAD requests come before any GET: the run sizes every package first, then fetches them
    // in list order.
    QTRY_COMPARE(server.requestLines(),
                 QList<QByteArray>({"HEAD /a.zip HTTP/1.1", "HEAD /b.zip HTTP/1.1",
                                    "HEAD /sub/c.zip HTTP/1.1", "GET /a.zip HTTP/1.1",
                                    "GET /b.zip HTTP/1.1", "GET /sub/c.zip HTTP/1.1"}));
}

// Despite the https scheme, port 8443, query and fragment in the link, the engine sends a plain
// HTTP request for the path alone to the package port.
void TestDownload::fetchesPathOnPackagePort()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("a.zip"), "package"));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    RecordedDownload run(server.port(),
                         {package("alpha", "https://127.0.0.1:8443/a.zip?session=7#top")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "finished"}));
    QCOMPARE(readFile(run.downloadDir() + "/a.zip"), "package");
    QTRY_COMPARE(server.requestLines(),
                 QList<QByteArray>({"HEAD /a.zip HTTP/1.1", "GET /a.zip HTTP/1.1"}));
}

// Two packages announced as 1000 and 3000 bytes; the first body is held back after 500 bytes.
void TestDownload::reportsOverallProgress()
{
    const QByteArray alpha = randomBytes(1000);
    const QByteArray beta = randomBytes(3000);
    // A guarded pointer to the connection of the held GET, so the rest of alpha can be written to
    // it later.
    QPointer<QTcpSocket> held;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        const QByteArray &body = request.target == "/a.zip" ? alpha : beta;
        QByteArray answer = ScriptedHttpServer::responseHead(200, "OK", body.size());
        if (request.method == "HEAD")
            return request.socket->write(answer);
        if (request.target == "/a.zip") {
            // The GET for alpha gets its head and only the first 500 bytes; the connection is kept
            // for the rest.
            held = request.socket;
            return request.socket->write(answer + body.left(500));
        }
        return request.socket->write(answer + body);
    });
    QVERIFY(server.listen());

    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/a.zip"),
                                         package("beta", "http://127.0.0.1/b.zip")});
    run.engine->beginDownload();
    // 500 of the 4000 bytes announced by both HEAD answers is 12.5 percent, reported as 12. This
    // shows the total covers both packages before beta is fetched, and that the percentage is
    // rounded down.
    QTRY_COMPARE(run.events.value(run.events.size() - 1), "progress:12");

    // Sends alpha's last 500 bytes on the held connection, which lets the run go on to beta.
    held->write(alpha.mid(500));
    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "file:beta", "finished"}));
    const qsizetype betaStart = run.events.indexOf("file:beta");
    // Just before beta starts, alpha's 1000 of the 4000 bytes give 25.
    QCOMPARE(run.events.at(betaStart - 1), "progress:25");
    QCOMPARE(run.events.at(run.events.size() - 2), "progress:100");
    QCOMPARE(readFile(run.downloadDir() + "/a.zip"), alpha);
    QCOMPARE(readFile(run.downloadDir() + "/b.zip"), beta);
    QCOMPARE(server.requests(),
             QList<QByteArray>({"HEAD /a.zip", "HEAD /b.zip", "GET /a.zip", "GET /b.zip"}));
}

// Past 21 474 836 bytes, bytes times 100 no longer fits in 32 bits.
void TestDownload::countsLargePackagesExactly()
{
    QTemporaryDir root;
    // 24 MiB is 25 165 824 bytes, above the 21 474 836 at which bytes times 100 overflows a 32-bit
    // count.
    QVERIFY(writeFile(root.filePath("big.zip"), randomBytes(24 * 1024 * 1024)));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    RecordedDownload run(server.port(), {package("big", "http://127.0.0.1/big.zip")});
    run.engine->beginDownload();

    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.events.last(), "finished");
    int previous = 0;
    // mid(9) skips "progress:", which is nine characters long. The percentages must never fall,
    // must stay within 0 to 100, and the last one must be 100.
    for (const QString &event : run.events.filter(QRegularExpression("^progress:"))) {
        const int done = event.mid(9).toInt();
        QVERIFY2(done >= previous && done <= 100, qPrintable(event));
        previous = done;
    }
    QCOMPARE(previous, 100);
}

// The HEAD answer carries no Content-Length, since -1 leaves the header out. The run's total is
// then 0, and the percentage stays at 0 although the GET announces 1500 bytes.
void TestDownload::missingContentLengthCountsZero()
{
    const QByteArray body = randomBytes(1500);
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        if (request.method == "HEAD")
            request.socket->write(ScriptedHttpServer::responseHead(200, "OK", -1));
        else
            request.socket->write(ScriptedHttpServer::responseHead(200, "OK", body.size()) + body);
    });
    QVERIFY(server.listen());

    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/a.zip")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "finished"}));
    QVERIFY(run.events.contains("progress:0"));
    // The pattern matches any percentage whose first digit is not 0, so "progress:0" is the only
    // one allowed.
    QCOMPARE(run.events.filter(QRegularExpression("^progress:[^0]")), QStringList());
    QCOMPARE(readFile(run.downloadDir() + "/a.zip"), body);
}

void TestDownload::emptyUpdateListQueuesNothing()
{
    // The port is closed, so any request the run made would fail and show up as an error event.
    RecordedDownload run(closedPort(), {});
    run.engine->beginDownload();
    // One turn of the event loop delivers anything the engine queued. Even then nothing is
    // reported, not even "finished".
    QCoreApplication::processEvents();
    QCOMPARE(run.events, QStringList());
}

// The package's name reaches the user even when its file cannot be made, and no GET is sent.
void TestDownload::announcesPackageBeforeOpeningItsFile()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir("missing"));
    QVERIFY(writeFile(root.filePath("missing/a.zip"), "package"));
    FileHttpServer server(root.path());
    QVERIFY(server.start());

    // The run is made first because its download directory exists only once the run does.
    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/missing/a.zip")});
    // A file where the link's folder would go.
    QVERIFY(writeFile(run.downloadDir() + "/missing", "in the way"));
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    // The error carries the path and the system's reason. It follows the announcement of alpha
    // directly, with no progress event in between.
    QCOMPARE(run.events,
             QStringList({"file:alpha", "error:Cannot write the package file " + run.downloadDir() +
                                            "/missing/a.zip: Not a directory"}));
    // Only the HEAD reaches the server; the failure to make the file stops the run before its GET.
    QTRY_COMPARE(server.requestLines(), QList<QByteArray>({"HEAD /missing/a.zip HTTP/1.1"}));
}

void TestDownload::abortStaysSilent_data()
{
    QTest::addColumn<QByteArray>("heldRequest");
    QTest::addColumn<QStringList>("eventsBeforeAbort");
    // In this row the HEAD is never answered, so the abort comes before any event.
    QTest::newRow("while sizing") << QByteArray("HEAD /a.zip") << QStringList();
    // In this row the GET gets 100 of the 1000 announced bytes, which gives progress:10, and then
    // the connection goes silent.
    QTest::newRow("while downloading")
        << QByteArray("GET /a.zip") << QStringList({"file:alpha", "progress:10"});
}

// The aborted request ends as failed inside the client; the engine reports nothing for it.
void TestDownload::abortStaysSilent()
{
    QFETCH(QByteArray, heldRequest);
    QFETCH(QStringList, eventsBeforeAbort);

    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        // Only a held HEAD goes unanswered. A held GET is still answered with its head and the
        // first 100 bytes, and then left open.
        if (request.method + ' ' + request.target == heldRequest && request.method == "HEAD")
            return;
        QByteArray answer = ScriptedHttpServer::responseHead(200, "OK", 1000);
        if (request.method == "GET")
            answer += QByteArray(100, 'x');
        request.socket->write(answer);
    });
    QVERIFY(server.listen());

    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/a.zip")});
    run.engine->beginDownload();
    // The abort must come only once the held request has reached the server.
    QTRY_VERIFY(server.requests().contains(heldRequest));
    QTRY_COMPARE(run.events, eventsBeforeAbort);

    run.engine->abortDownload();
    // The abort closes the one open connection, which the server counts; the events are still the
    // same afterwards.
    QTRY_COMPARE(server.closedConnections(), 1);
    QCOMPARE(run.events, eventsBeforeAbort);
}

// The download directory is the run's own: an engine that goes mid-download takes it along with
// the partly written package.
void TestDownload::destroyingEngineRemovesItsDirectory()
{
    // Every GET gets a head announcing 1000 bytes but only 100 of them, and the connection stays
    // open.
    ScriptedHttpServer server([](const ScriptedHttpServer::Request &request) {
        QByteArray answer = ScriptedHttpServer::responseHead(200, "OK", 1000);
        if (request.method == "GET")
            answer += QByteArray(100, 'x');
        request.socket->write(answer);
    });
    QVERIFY(server.listen());
    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/a.zip")});
    run.engine->beginDownload();
    QTRY_COMPARE(run.events, QStringList({"file:alpha", "progress:10"}));
    // The package file is being written while the body arrives, not only once it is whole.
    QVERIFY(QFileInfo::exists(run.downloadDir() + "/a.zip"));

    // Destroying the engine removes the directory at once, checked without waiting, and its open
    // connection then closes.
    run.engine.reset();
    QVERIFY(!QFileInfo::exists(run.downloadDir()));
    QTRY_COMPARE(server.closedConnections(), 1);
}

void TestDownload::failures_data()
{
    // "none" leaves the closed port, "http.server" serves an empty directory, and "scripted" uses
    // the handler below.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expectedEvents");

    // %1 stands for the package port.
    QTest::newRow("connection refused")
        << "none"
        << "/a.zip"
        << QStringList({"error:Download of http://127.0.0.1:%1/a.zip failed: Connection refused"});
    // This row has no "file:alpha" event: the 404 comes in answer to the HEAD, before the package
    // is announced.
    QTest::newRow("missing package")
        << "http.server"
        << "/missing.zip"
        << QStringList({"error:Server returned 404 File not found for /missing.zip"});
    // The HEAD announces 3000 bytes, but the GET delivers 1000 and then closes.
    QTest::newRow("closed mid-body")
        << "scripted"
        << "/cut.zip"
        << QStringList({"file:alpha",
                        "error:Download of http://127.0.0.1:%1/cut.zip failed: Connection closed"});
    QTest::newRow("error page on GET")
        << "scripted"
        << "/gone.zip"
        << QStringList({"file:alpha", "error:Server returned 410 Gone for /gone.zip"});
}

// Each failure gives exactly one error with a clear text, and nothing more is fetched.
void TestDownload::failures()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(QStringList, expectedEvents);

    QTemporaryDir root;
    FileHttpServer fileServer(root.path());
    // Every branch returns a qint64, which gives the lambda one return type; the last branch
    // returns 0 after writing.
    ScriptedHttpServer scripted([](const ScriptedHttpServer::Request &request) {
        QTcpSocket *socket = request.socket;
        if (request.method == "HEAD")
            return socket->write(ScriptedHttpServer::responseHead(200, "OK", 3000));
        // An error status with a 9-byte body, so a page is there that could be stored in place of
        // the package.
        if (request.target == "/gone.zip")
            return socket->write(ScriptedHttpServer::responseHead(410, "Gone", 9) + "gone page");
        socket->write(ScriptedHttpServer::responseHead(200, "OK", 3000) + QByteArray(1000, 'x'));
        socket->disconnectFromHost();
        return qint64(0);
    });
    quint16 port = closedPort();
    if (server == "http.server") {
        QVERIFY(fileServer.start());
        port = fileServer.port();
    } else if (server == "scripted") {
        QVERIFY(scripted.listen());
        port = scripted.port();
    }

    // Beta follows the failing package and must never be requested.
    RecordedDownload run(port, {package("alpha", "http://127.0.0.1" + path),
                                package("beta", "http://127.0.0.1/b.zip")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    // The real port is known only after the server starts, so it is substituted here.
    expectedEvents.replaceInStrings("%1", QString::number(port));
    QCOMPARE(RecordedDownload::withoutProgress(run.events), expectedEvents);
    if (server == "scripted")
        QVERIFY(!scripted.requests().contains("GET /b.zip"));
    // A package is never an error page.
    if (path == "/gone.zip")
        QCOMPARE(readFile(run.downloadDir() + path), QByteArray());
}

void TestDownload::boundedDownloads_data()
{
    QTest::addColumn<QString>("body");
    // Announced in the HEAD and GET answers; negative for none.
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QString>("expectedError");

    // %1 stands for the package port.
    QTest::newRow("body that drips past the overall deadline")
        << "drip" << qint64(1000)
        << "Download of http://127.0.0.1:%1/a.zip did not finish within 0.5 seconds";
    QTest::newRow("unannounced body past the cap")
        << "1001 bytes, then silence" << qint64(-1)
        << "The package of alpha was stopped: the update server published no size for it, and "
           "it is larger than 1000 bytes";
    // The server's own Content-Length of 2000 does not lift the cap: only a size published by the
    // update server does.
    QTest::newRow("announced but unpublished body past the cap")
        << "1001 bytes, then silence" << qint64(2000)
        << "The package of alpha was stopped: the update server published no size for it, and "
           "it is larger than 1000 bytes";
    // Exactly 1000 bytes with no published size still passes: the cap stops only what goes beyond
    // it.
    QTest::newRow("unannounced body of the cap's size") << "1000 bytes" << qint64(-1) << QString();
}

// A package may take at most the overall deadline, here half a second, however steadily its
// bytes come, and one without a published size at most the cap, here 1000 bytes. Either stops
// the run with one error, and nothing is fetched after it.
void TestDownload::boundedDownloads()
{
    QFETCH(QString, body);
    QFETCH(qint64, announced);
    QFETCH(QString, expectedError);

    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        QTcpSocket *socket = request.socket;
        // The same head goes to HEAD and GET, so both announce the same count or none.
        socket->write(ScriptedHttpServer::responseHead(200, "OK", announced));
        if (request.method == "HEAD")
            return;
        if (body == "1000 bytes") {
            socket->write(QByteArray(1000, 'x'));
            socket->disconnectFromHost();
            return;
        }
        if (body == "1001 bytes, then silence") {
            socket->write(QByteArray(1001, 'x'));
            return;
        }
        // One byte every 20 ms: far inside the stall limit, never done before the deadline.
        auto *drip = new QTimer(socket);
        // The timer is a child of the socket, so the dripping stops when the connection is closed
        // and its socket deleted.
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        drip->start(20);
    });
    QVERIFY(server.listen());

    RecordedDownload run(
        server.port(),
        {package("alpha", "http://127.0.0.1/a.zip"), package("beta", "http://127.0.0.1/b.zip")},
        QStringList(), [](EngineConfig &config) {
            // At one byte every 20 ms, about 25 bytes arrive within the 500 ms deadline, far from
            // the 1000 announced.
            config.packageTimeLimitMs = 500;
            // Applies only to packages without a published size, as all packages here are.
            config.unpublishedPackageLimit = 1000;
        });
    run.engine->beginDownload();

    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 10000);
    if (expectedError.isEmpty()) {
        QTRY_VERIFY(run.events.contains("finished"));
        QCOMPARE(readFile(run.downloadDir() + "/a.zip"), QByteArray(1000, 'x'));
        return;
    }
    // The stop closes the connection, counted by the server before the events are compared.
    QTRY_COMPARE(server.closedConnections(), 1);
    expectedError.replace("%1", QString::number(server.port()));
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "error:" + expectedError}));
    QVERIFY(!server.requests().contains("GET /b.zip"));
}

// Sizes that a hostile server announces add up to more than 64 bits can hold: the sum stops at
// the largest count instead of overflowing, and the packages still download.
void TestDownload::hostileSizesDoNotOverflow()
{
    // Each HEAD announces the largest qint64 as its size, while each GET delivers only 7 bytes.
    ScriptedHttpServer server([](const ScriptedHttpServer::Request &request) {
        if (request.method == "HEAD")
            request.socket->write(
                ScriptedHttpServer::responseHead(200, "OK", std::numeric_limits<qint64>::max()));
        else
            request.socket->write(ScriptedHttpServer::responseHead(200, "OK", 7) + "package");
    });
    QVERIFY(server.listen());

    RecordedDownload run(server.port(), {package("alpha", "http://127.0.0.1/a.zip"),
                                         package("beta", "http://127.0.0.1/b.zip")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "file:beta", "finished"}));
    // 14 bytes against the capped total round down to 0, so no percentage other than 0 appears.
    QCOMPARE(run.events.filter(QRegularExpression("^progress:[^0]")), QStringList());
    QCOMPARE(readFile(run.downloadDir() + "/b.zip"), "package");
}

// Where the update server publishes a package's size, that is what the progress counts on, not
// what the package server announces.
void TestDownload::progressCountsPublishedSizes()
{
    const QByteArray alpha = randomBytes(1000);
    const QByteArray beta = randomBytes(3000);
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        const QByteArray &body = request.target == "/a.zip" ? alpha : beta;
        // Each HEAD claims a single byte. Were those counted, alpha's 1000 bytes alone would
        // exceed the total.
        if (request.method == "HEAD")
            request.socket->write(ScriptedHttpServer::responseHead(200, "OK", 1));
        else
            request.socket->write(ScriptedHttpServer::responseHead(200, "OK", body.size()) + body);
    });
    QVERIFY(server.listen());

    RecordedDownload run(server.port(), {publishedPackage("alpha", "http://127.0.0.1/a.zip", 1000),
                                         publishedPackage("beta", "http://127.0.0.1/b.zip", 3000)});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "file:beta", "finished"}));
    // 1000 of the published 4000 bytes give 25 just before beta starts.
    QCOMPARE(run.events.at(run.events.indexOf("file:beta") - 1), "progress:25");
    QCOMPARE(run.events.at(run.events.size() - 2), "progress:100");
}

void TestDownload::failedDeltaFetchesThePackage_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QStringList>("progress");

    const QByteArray delta = randomBytes(1000);
    QByteArray altered = delta;
    // Flipping the lowest bit of byte 500 keeps the size at 1000 but changes the digest.
    altered[500] = char(altered.at(500) ^ 0x01);
    // A delta that arrives whole counts fully, and the package's 3000 bytes are then added.
    QTest::newRow("not a delta archive") << delta << QStringList{"100", "25", "100"};
    QTest::newRow("another digest") << altered << QStringList{"100", "25", "100"};
    // One cut off counts what arrived of it; one that never comes counts nothing.
    QTest::newRow("larger than published") << delta + "x" << QStringList{"25", "100"};
    // An empty value makes the server answer 404 for the delta, so the counting starts at 0.
    QTest::newRow("missing on the server") << QByteArray() << QStringList{"0", "100"};
}

// Whatever stops a delta, the run fetches the package in its place without an error, and the
// progress counts the bytes fetched of each.
void TestDownload::failedDeltaFetchesThePackage()
{
    QFETCH(QByteArray, served);
    QFETCH(QStringList, progress);

    const QByteArray package = randomBytes(3000);
    // The delta as published: randomBytes gives the same bytes for the same size.
    const QByteArray delta = randomBytes(1000);
    QList<QByteArray> gets;
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
        // The delta and the package share this handler; the target tells them apart.
        const bool isDelta = request.target == "/core-from-1.0.zip";
        if (request.method == "GET")
            gets << request.target;
        // A 404 for the delta, for HEAD and GET alike, when the row serves no delta.
        if (isDelta && served.isEmpty()) {
            request.socket->write(ScriptedHttpServer::responseHead(404, "Not Found", 0));
            return;
        }
        const QByteArray &body = isDelta ? served : package;
        // HEAD answers get the head alone, and GET answers the body as well.
        request.socket->write(ScriptedHttpServer::responseHead(200, "OK", body.size()) +
                              (request.method == "GET" ? body : QByteArray()));
    });
    QVERIFY(server.listen());
    Update update = publishedPackage("core", "http://127.0.0.1/core.zip", 3000);
    Update::Delta published;
    published.fromVersion = "1.0";
    published.link = "http://127.0.0.1/core-from-1.0.zip";
    published.integrity.hasSize = true;
    published.integrity.size = 1000;
    published.integrity.sha256 =
        QCryptographicHash::hash(delta, QCryptographicHash::Sha256).toHex().toStdString();
    // A single delta from version 1.0, published with the true delta's size of 1000 and its
    // digest.
    update.setDeltas({published});

    RecordedDownload run(server.port(), {});
    // The request names version 1.0 of core, the version the delta starts from, so the run fetches
    // the delta before the package.
    run.engine->setUpdates({update}, {Request("vorn", "core", "plugin", "1.0")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(run.errors(), 0);
    QCOMPARE(gets, QList<QByteArray>({"/core-from-1.0.zip", "/core.zip"}));
    QCOMPARE(readFile(run.downloadDir() + "/core.zip"), package);
    // Consecutive repeats of a percentage are merged, so shown lists each value once per change.
    QStringList shown;
    for (const QString &event : std::as_const(run.events)) {
        if (event.startsWith("progress:") && (shown.isEmpty() || shown.last() != event.mid(9)))
            shown << event.mid(9);
    }
    // Only the tail starting at the row's first expected value is compared, since earlier values
    // may differ between rows.
    QCOMPARE(shown.mid(shown.indexOf(progress.first())), progress);
    // core is announced twice, once for the delta and once for the package.
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:core", "file:core", "finished"}));
}

void TestDownload::refusesLinksOutsideDownloadDir_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expectedError");

    const QString outside = "The package of evil is refused: its link %1 does not name a file "
                            "inside the download directory";
    // Each link either climbs out of the directory, plainly or through percent-encoded dots and
    // slashes, or names no file at all, as with an empty path or "/".
    for (const char *link :
         {"http://127.0.0.1/../x.zip", "http://127.0.0.1/%2e%2e/x.zip",
          "http://127.0.0.1/sub/..%2F..%2Fx.zip", "http://127.0.0.1/%2E%2E%2Fx.zip",
          "http://127.0.0.1/sub/../x.zip", "http://127.0.0.1", "http://127.0.0.1/"})
        QTest::newRow(link) << link << outside.arg(link);
    // An empty host gets its own error text, not the one for links outside the directory.
    QTest::newRow("no server") << "http:///x.zip"
                               << "The package of evil has a link without a server: http:///x.zip";
}

// A refused link stops the run before any request, so the good package before it is not
// fetched either.
void TestDownload::refusesLinksOutsideDownloadDir()
{
    QFETCH(QString, link);
    QFETCH(QString, expectedError);

    ScriptedHttpServer server([](const ScriptedHttpServer::Request &request) {
        request.socket->write(ScriptedHttpServer::responseHead(200, "OK", 0));
    });
    QVERIFY(server.listen());
    // The good package comes first in the list, yet it is not fetched: every link is checked
    // before any request is made.
    RecordedDownload run(server.port(),
                         {package("alpha", "http://127.0.0.1/a.zip"), package("evil", link)});
    run.engine->beginDownload();

    // The error is already there when beginDownload returns, before the event loop turns.
    QCOMPARE(run.events, QStringList({"error:" + expectedError}));
    // One turn of the event loop, after which still no request has reached the server.
    QCoreApplication::processEvents();
    QCOMPARE(server.requests(), QList<QByteArray>());
    // Nothing is written outside the download directory either, such as where "../x.zip" would
    // lead.
    QVERIFY(!QFile::exists(run.tempDir() + "/x.zip"));
    QCOMPARE(QDir(run.downloadDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

// The package server's port is closed: only a proxy named in http_proxy can deliver.
void TestDownload::downloadsThroughProxy_data()
{
    QTest::addColumn<QByteArray>("userInfo");
    QTest::addColumn<QByteArray>("authorization");

    QTest::newRow("open proxy") << QByteArray() << QByteArray();
    // The user info goes into http_proxy, and the second column is the Proxy-Authorization header
    // the proxy must receive for it.
    QTest::newRow("proxy with a user and password")
        << QByteArray("jan:tajne%40haslo@") << QByteArray("Basic amFuOnRham5lQGhhc2xv");
}

void TestDownload::downloadsThroughProxy()
{
    QFETCH(QByteArray, userInfo);
    QFETCH(QByteArray, authorization);
    // Records each request's Proxy-Authorization; it is empty for the open proxy.
    QList<QByteArray> credentials;
    // The proxy answers every request itself, as the origin would, with a 7-byte package.
    ScriptedHttpServer proxy([&](const ScriptedHttpServer::Request &request) {
        credentials << request.header("Proxy-Authorization");
        QByteArray answer = ScriptedHttpServer::responseHead(200, "OK", 7);
        if (request.method == "GET")
            answer += "package";
        request.socket->write(answer);
    });
    QVERIFY(proxy.listen());
    qputenv("http_proxy", "http://" + userInfo + "127.0.0.1:" + QByteArray::number(proxy.port()));
    // The scope guard unsets http_proxy on every way out, including a failed check, so no later
    // case uses the proxy.
    auto restore = qScopeGuard([] { qunsetenv("http_proxy"); });

    // The target names a closed port, so a direct connection would be refused and only the proxy
    // can deliver.
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/a.zip";
    RecordedDownload run(QUrl(target).port(), {package("alpha", "http://127.0.0.1/a.zip")});
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "finished"}));
    QCOMPARE(readFile(run.downloadDir() + "/a.zip"), "package");
    // Through a proxy, requests carry the absolute URL as their target, including the package
    // port.
    QCOMPARE(proxy.requests(), QList<QByteArray>({"HEAD " + target, "GET " + target}));
    // The same header goes with both the HEAD and the GET.
    QCOMPARE(credentials, QList<QByteArray>({authorization, authorization}));
}

void TestDownload::fixedNameDirectoryIsIrrelevant_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");

    QTest::newRow("another user's directory open to all") << "foreign" << 0777;
    QTest::newRow("another user's private directory") << "foreign" << 0700;
    QTest::newRow("own directory open to all") << "own" << 0777;
    // These rows put a symbolic link at the fixed name, either to an existing directory or to a
    // path that does not exist yet.
    QTest::newRow("link to a directory elsewhere") << "link" << 0;
    QTest::newRow("dangling link") << "dangling" << 0;
}

// Whatever another user put at the old fixed name "vupdates" before the run neither blocks the
// download nor receives anything: the run stores its packages in a directory of its own.
void TestDownload::fixedNameDirectoryIsIrrelevant()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);

    QTemporaryDir temp;
    const QString fixedName = temp.filePath("vupdates");
    const QString elsewhere = temp.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    if (kind == "link")
        QVERIFY(QFile::link(elsewhere, fixedName));
    if (kind == "dangling")
        QVERIFY(QFile::link(temp.filePath("not-yet"), fixedName));
    // The mode passed to mkdir may be narrowed by the process umask. The "foreign" rows therefore
    // set the exact mode with chmod after the owner changes.
    if (kind == "own" || kind == "foreign")
        QCOMPARE(::mkdir(QFile::encodeName(fixedName).constData(), mode_t(mode)), 0);
    if (kind == "foreign") {
        // Only the "foreign" rows need root; by now their directory has been made but is not yet
        // given away.
        if (::geteuid() != 0)
            QSKIP("giving a directory to another user needs root");
        QCOMPARE(::chown(QFile::encodeName(fixedName).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(fixedName).constData(), mode_t(mode)), 0);
    }
    QTemporaryDir served;
    QVERIFY(writeFile(served.filePath("a.zip"), "package"));
    FileHttpServer server(served.path());
    QVERIFY(server.start());

    // The engine is built from a configuration holding only the package port and a temporary
    // directory, the one where the fixed name lies.
    VornUpdaterEngine engine([&] {
        EngineConfig config;
        config.packagePort = server.port();
        config.temporaryDir = temp.path();
        return config;
    }());
    engine.setUpdates({package("alpha", "http://127.0.0.1/a.zip")});
    QSignalSpy errors(&engine, &VornUpdaterEngine::error);
    QSignalSpy finished(&engine, &VornUpdaterEngine::downloadFinished);
    engine.beginDownload();

    QVERIFY(finished.wait(10000));
    QCOMPARE(errors.size(), 0);
    // The package is found in the engine's own directory, not at the fixed name.
    QCOMPARE(readFile(engine.downloadDirectory() + "/a.zip"), "package");
    // Nothing is written at the fixed name, nor through a link in the directory it points to.
    QCOMPARE(QDir(fixedName).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestDownload::keepsWhatArrived_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("digestPublished");

    QTest::newRow("connection cut") << "cut" << true;
    QTest::newRow("stall") << "stall" << true;
    QTest::newRow("cancel") << "cancel" << true;
    QTest::newRow("no published digest: nothing kept") << "cut" << false;
}

// A download that ends early at 2000 of 4000 bytes leaves them in the cache, with the validator
// of their response, and reports its end as it always has. Without a published digest nothing
// is kept there: the package has no name in the cache and could not be proved whole.
void TestDownload::keepsWhatArrived()
{
    QFETCH(QString, ending);
    QFETCH(bool, digestPublished);

    ResumingServer served;
    served.cutAfter = 2000;
    // Both stall and cancel need the connection to stay open after 2000 bytes: one waits out the
    // stall limit, the other aborts mid-download.
    served.stall = ending != "cut";
    QVERIFY(served.server.listen());
    QTemporaryDir home;
    const QString cache = home.filePath("cache/vornupdater");
    const QString link = "http://127.0.0.1/a.zip";
    // The raw digest, whose hex form names the cache files below.
    const QByteArray digest = QCryptographicHash::hash(served.body, QCryptographicHash::Sha256);
    {
        // The run lives in its own scope, so the engine is gone before the cache is checked: what
        // is checked there is what outlives a run.
        RecordedDownload run(served.server.port(),
                             {digestPublished ? digestedPackage("alpha", link, served.body)
                                              : publishedPackage("alpha", link, 4000)},
                             QStringList(), [&](EngineConfig &config) {
                                 config.cacheDir = cache;
                                 // With this limit, the stall row ends after 0.5 seconds of
                                 // silence.
                                 config.packageStallLimitMs = 500;
                             });
        run.engine->beginDownload();
        const QString port = QString::number(served.server.port());
        if (ending == "cancel") {
            // 2000 of the 4000 bytes have arrived at 50, so the abort comes after the part worth
            // keeping.
            QTRY_VERIFY(run.events.contains("progress:50"));
            run.engine->abortDownload();
            // An aborted download reports no error, as before.
            QCOMPARE(run.errors(), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 10000);
            const QString reason =
                ending == "cut"
                    ? "Download of http://127.0.0.1:" + port + "/a.zip failed: Connection closed"
                    : "No data came from http://127.0.0.1:" + port + "/a.zip for 0.5 seconds";
            QCOMPARE(RecordedDownload::withoutProgress(run.events),
                     QStringList({"file:alpha", "error:" + reason}));
        }
    }
    // The cache directory is made for the owner alone in every row, even when nothing is kept in
    // it.
    QCOMPARE(QFileInfo(cache).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                 QFileDevice::WriteUser | QFileDevice::ExeUser);
    if (!digestPublished) {
        QCOMPARE(cacheEntries(cache), QStringList());
        return;
    }
    // The kept part is named by the package's hex digest: ".part" holds the 2000 bytes that
    // arrived, and ".validator" the ETag of their response.
    const QString part = cache + '/' + digest.toHex();
    QCOMPARE(cacheEntries(cache),
             QStringList({digest.toHex() + ".part", digest.toHex() + ".validator"}));
    QCOMPARE(readFile(part + ".part"), served.body.left(2000));
    QCOMPARE(readFile(part + ".validator"), "\"v1\"");
}

void TestDownload::resumesInTheNextRun_data()
{
    QTest::addColumn<QByteArray>("validatorHeader");
    QTest::addColumn<QByteArray>("validatorNow");
    QTest::addColumn<QString>("rangeAnswer");
    QTest::addColumn<QList<QByteArray>>("expectedRanges");
    QTest::addColumn<QString>("expectedError");

    const QByteArray etag = "\"v1\"";
    const QByteArray date = "Tue, 01 Jul 2025 10:00:00 GMT";
    // The second run asks for the rest from byte 2000 and names the stored ETag in If-Range.
    const QByteArray resumed = "bytes=2000- | " + etag;
    // A plain GET records empty Range and If-Range.
    const QByteArray whole = " | ";
    QTest::newRow("range honoured, ETag")
        << QByteArray("ETag") << etag << "if-range" << QList<QByteArray>({resumed}) << QString();
    QTest::newRow("range honoured, Last-Modified")
        << QByteArray("Last-Modified") << date << "if-range"
        << QList<QByteArray>({"bytes=2000- | " + date}) << QString();
    QTest::newRow("server that ignores ranges: from zero")
        << QByteArray("ETag") << etag << "whole" << QList<QByteArray>({resumed}) << QString();
    // With a new validator the server answers 200 with the whole body, and the run takes it from
    // zero in the same request.
    QTest::newRow("file replaced since, validator differs: from zero")
        << QByteArray("ETag") << QByteArray("\"v2\"") << "if-range" << QList<QByteArray>({resumed})
        << QString();
    // A part that does not start at byte 2000, or a 416 answer, makes the run ask once more
    // without a range.
    QTest::newRow("part that starts elsewhere: asked again whole")
        << QByteArray("ETag") << etag << "elsewhere" << QList<QByteArray>({resumed, whole})
        << QString();
    QTest::newRow("range not satisfiable: asked again whole")
        << QByteArray("ETag") << etag << "416" << QList<QByteArray>({resumed, whole}) << QString();
    // The rest is accepted as a range, but the joined package fails the digest, and the kept part
    // is discarded with it.
    QTest::newRow("rest of another file: refused, part discarded")
        << QByteArray("ETag") << etag << "other file" << QList<QByteArray>({resumed})
        << "The package of alpha failed verification: its SHA-256 digest differs from the "
           "published one";
}

// A first run is cut at 2000 of 4000 bytes; the next run asks for the rest, carrying the first
// response's validator, and whatever the server answers, nothing but the published package
// passes: continued, started from zero, or refused with today's text. The progress of a
// resumption starts where the kept part ends. A verified package leaves nothing in the cache,
// nor does a refused one.
void TestDownload::resumesInTheNextRun()
{
    QFETCH(QByteArray, validatorHeader);
    QFETCH(QByteArray, validatorNow);
    QFETCH(QString, rangeAnswer);
    QFETCH(QList<QByteArray>, expectedRanges);
    QFETCH(QString, expectedError);

    ResumingServer served;
    served.validatorHeader = validatorHeader;
    // In the ETag rows the first run serves "\"v1\"". In the Last-Modified row the date serves
    // both runs, so the If-Range it sends matches.
    served.validator = validatorHeader == "ETag" ? QByteArray("\"v1\"") : validatorNow;
    served.cutAfter = 2000;
    QVERIFY(served.server.listen());
    QTemporaryDir home;
    const QString cache = home.filePath("cache/vornupdater");
    // Both runs share this cache, so the second finds what the first kept.
    const auto configure = [&](EngineConfig &config) {
        config.cacheDir = cache;
    };
    const QList<Update> updates = {digestedPackage("alpha", "http://127.0.0.1/a.zip", served.body)};
    {
        // The first run is cut at 2000 bytes with one error; leaving its scope destroys the
        // engine, and only the cache keeps the part.
        RecordedDownload cut(served.server.port(), updates, QStringList(), configure);
        cut.engine->beginDownload();
        QTRY_VERIFY(cut.ended());
        QCOMPARE(cut.errors(), 1);
    }
    served.ranges.clear();
    // From now on whole bodies are sent, and the new validator and answer mode apply to the second
    // run.
    served.cutAfter = -1;
    served.validator = validatorNow;
    served.rangeAnswer = rangeAnswer;

    RecordedDownload next(served.server.port(), updates, QStringList(), configure);
    next.engine->beginDownload();
    QTRY_VERIFY(next.ended());

    QCOMPARE(served.ranges, expectedRanges);
    // The event right after "file:alpha" is 50, because the kept 2000 of 4000 bytes count from the
    // start, even in rows that later begin again from zero.
    QCOMPARE(next.events.value(1), "progress:50");
    if (!expectedError.isEmpty()) {
        QCOMPARE(RecordedDownload::withoutProgress(next.events),
                 QStringList({"file:alpha", "error:" + expectedError}));
        QCOMPARE(cacheEntries(cache), QStringList());
        return;
    }
    QCOMPARE(RecordedDownload::withoutProgress(next.events),
             QStringList({"file:alpha", "finished"}));
    QCOMPARE(next.events.at(next.events.size() - 2), "progress:100");
    QCOMPARE(cacheEntries(cache), QStringList());
}

// A cache that is a link is not used, but the download goes on as it would without one.
void TestDownload::unusableCacheStillDownloads()
{
    ResumingServer served;
    QVERIFY(served.server.listen());
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkdir("elsewhere"));
    // The cache path given below is a symbolic link to another directory.
    QVERIFY(QFile::link(home.filePath("elsewhere"), home.filePath("cache")));

    RecordedDownload run(
        served.server.port(), {digestedPackage("alpha", "http://127.0.0.1/a.zip", served.body)},
        QStringList(), [&](EngineConfig &config) { config.cacheDir = home.filePath("cache"); });
    // The warning must appear exactly once; Qt Test fails the case if it never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable("Downloads will not resume: use " + home.filePath("cache") +
                                    ": it is a symbolic link"));
    run.engine->beginDownload();

    QTRY_VERIFY(run.ended());
    QCOMPARE(RecordedDownload::withoutProgress(run.events),
             QStringList({"file:alpha", "finished"}));
    QCOMPARE(readFile(run.downloadDir() + "/a.zip"), served.body);
    // Nothing is written through the link into the directory it points to.
    QCOMPARE(cacheEntries(home.filePath("elsewhere")), QStringList());
}

// The cases need an event loop for their sockets and timers but no windows, so a QCoreApplication
// is enough.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
