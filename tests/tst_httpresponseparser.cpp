// The HTTP response parser: framing, limits and refused input. Every response is fed whole and
// a byte at a time, as a slow connection would deliver it, and must come out the same.
#include "httpheads.h"
#include "httpresponseparser.h"

#include <QtTest>

namespace {

using Error = HttpResponseParser::Error;

struct Outcome
{
    // None unless the parser reported an error.
    Error error = Error::None;
    bool finished = false;
    int status = 0;
    QByteArray body;
};

// Feeds the response in slices of piece bytes. For each slice parse is called until a step
// consumes nothing, appending each step's body bytes and dropping what was consumed. Bytes left
// unconsumed at that point are not offered again, so trailing bytes such as "def" in the first row
// never reach the body.
Outcome parseInPieces(const QByteArray &response, qsizetype piece, bool headRequest, bool close)
{
    HttpResponseParser parser(headRequest);
    Outcome outcome;
    for (qsizetype at = 0; at < response.size(); at += piece) {
        // The last slice may be short: 10 bytes in pieces of 4 give slices of 4, 4 and 2.
        QByteArrayView input =
            QByteArrayView(response).sliced(at, std::min(piece, response.size() - at));
        for (HttpResponseParser::Step step = parser.parse(input); step.consumed > 0;
             step = parser.parse(input)) {
            outcome.body += step.body.toByteArray();
            input = input.sliced(step.consumed);
        }
    }
    if (close)
        parser.close();
    outcome.error = parser.error();
    outcome.finished = parser.finished();
    // Status stays 0 unless a final head was accepted.
    outcome.status = parser.headReceived() ? parser.statusCode() : 0;
    return outcome;
}

} // namespace

// Needed so that Error can be a Qt Test column type.
Q_DECLARE_METATYPE(HttpResponseParser::Error)

class TestHttpResponseParser : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
};

void TestHttpResponseParser::parses_data()
{
    QTest::addColumn<QByteArray>("response");
    // Whether the connection closes after the bytes, and whether they answer a HEAD request.
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("headRequest");
    QTest::addColumn<Error>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // A head of exactly headLimit bytes, used by the rows at and past the limit.
    const QByteArray limit = HttpHeads::ofSize(HttpResponseParser::headLimit, 4000);

    QTest::newRow("Content-Length") << ok + "Content-Length: 3\r\n\r\nabcdef" << false << false
                                    << Error::None << 200 << QByteArray("abc");
    // Field names match without regard to case, and a list of equal values counts as one length.
    QTest::newRow("repeated equal Content-Length")
        << ok + "content-length: 3\r\nCONTENT-LENGTH: 3, 3\r\n\r\nabc" << false << false
        << Error::None << 200 << QByteArray("abc");
    // Hex sizes 1, 00A (10) and 1f (31, with a space after it) give the body; what follows the
    // trailer is not body.
    QTest::newRow("chunks with extensions and trailer")
        << chunked + "1\r\na\r\n00A;name=value;x\r\n0123456789\r\n1f \r\n" + QByteArray(31, 'z') +
               "\r\n0\r\nChecksum: x\r\n\r\nleft over"
        << false << false << Error::None << 200 << "a0123456789" + QByteArray(31, 'z');
    QTest::newRow("lines ended by LF alone")
        << QByteArray("HTTP/1.0 200 OK\nContent-Length: 2\n\nab") << false << false << Error::None
        << 200 << QByteArray("ab");
    QTest::newRow("interim responses first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok +
               "Content-Length: 2\r\n\r\nab"
        << false << false << Error::None << 200 << QByteArray("ab");
    QTest::newRow("body until the close")
        << ok + "\r\nall of it" << true << false << Error::None << 200 << QByteArray("all of it");
    // A response to HEAD has no body whatever Content-Length says, and it still finishes.
    QTest::newRow("HEAD response") << ok + "Content-Length: 30\r\n\r\n"
                                   << false << true << Error::None << 200 << QByteArray();
    // 204 ends with its head, even without a Content-Length.
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << false
                                << Error::None << 204 << QByteArray();
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n")
                                      << false << false << Error::None << 404 << QByteArray();
    QTest::newRow("head of the limit")
        << limit + "ab" << false << false << Error::None << 200 << QByteArray("ab");

    QTest::newRow("head one byte past the limit")
        << HttpHeads::ofSize(HttpResponseParser::headLimit + 1, 4000) + "ab" << false << false
        << Error::HeadTooLarge << 0 << QByteArray();
    // The interim head plus a limit-sized final head pass the limit together, so interim heads
    // count towards it; status 0 because no final head was accepted.
    QTest::newRow("interim heads count") << "HTTP/1.1 100 Continue\r\n\r\n" + limit + "ab" << false
                                         << false << Error::HeadTooLarge << 0 << QByteArray();
    // The trailer counts against the limit too: "0\r\n" plus a limit-sized block without its
    // status line. Status is 200 because the head came before it.
    QTest::newRow("trailer past the limit")
        << chunked + "0\r\n" +
               HttpHeads::ofSize(HttpResponseParser::headLimit, 4000).sliced(ok.size())
        << false << false << Error::HeadTooLarge << 200 << QByteArray();

    // 3 of 5 announced bytes, then the close.
    QTest::newRow("cut in the body") << ok + "Content-Length: 5\r\n\r\nabc" << true << false
                                     << Error::Truncated << 200 << QByteArray("abc");
    QTest::newRow("cut in a chunk")
        << chunked + "5\r\nabc" << true << false << Error::Truncated << 200 << QByteArray("abc");
    // The body ends cleanly but the zero-size last chunk never comes.
    QTest::newRow("cut before the last chunk")
        << chunked + "3\r\nabc\r\n"
        << true << false << Error::Truncated << 200 << QByteArray("abc");
    // Cut inside the head, so no status is known.
    QTest::newRow("cut in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true << false
                                     << Error::Truncated << 0 << QByteArray();

    // Each of these is fed and then closed; the parser must report Malformed and give no body
    // bytes.
    const QList<QPair<const char *, QByteArray>> refused = {
        {"not HTTP", "garbage\r\n\r\n"},
        {"HTTP/2 status line", "HTTP/2.0 200 OK\r\n\r\n"},
        {"two-digit status", "HTTP/1.1 99 Odd\r\n\r\n"},
        {"folded field", ok + "X-A: a\r\n b\r\nContent-Length: 0\r\n\r\n"},
        {"field without colon", ok + "no colon here\r\n\r\n"},
        {"space before colon", ok + "Content-Length : 3\r\n\r\nabc"},
        {"NUL in a value", ok + "X-A: a" + QByteArray(1, '\0') + "b\r\n\r\n"},
        {"bare CR in a value", ok + "X-A: a\rb\r\n\r\n"},
        {"conflicting Content-Length", ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
        {"negative Content-Length", ok + "Content-Length: -1\r\n\r\n"},
        {"Content-Length past 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\n"},
        {"coding other than chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
        {"chunk size not hexadecimal", chunked + "zz\r\nab\r\n0\r\n\r\n"},
        {"chunk size past 60 bits", chunked + "1000000000000000\r\n"},
        {"endless chunk-size line", chunked + "1;" + QByteArray(2000, 'x') + "\r\n"},
        {"folded trailer field", chunked + "0\r\nA: 1\r\n b\r\n\r\n"},
    };
    // The chunk's bytes have gone on before the fault shows.
    QTest::newRow("chunk without its line end")
        << chunked + "2\r\nabc\r\n0\r\n\r\n"
        << true << false << Error::Malformed << 200 << QByteArray("ab");
    for (const auto &[name, response] : refused) {
        // Faults after a complete chunked head leave status 200; faults in the status line or head
        // leave 0.
        const int status = response.startsWith(chunked) ? 200 : 0;
        QTest::newRow(name) << response << true << false << Error::Malformed << status
                            << QByteArray();
    }
}

void TestHttpResponseParser::parses()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, close);
    QFETCH(bool, headRequest);
    QFETCH(Error, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    // The whole response at once and then one byte at a time must give the same outcome.
    for (const qsizetype piece : {response.size(), qsizetype(1)}) {
        const Outcome outcome = parseInPieces(response, piece, headRequest, close);
        QCOMPARE(outcome.error, error);
        // A response finishes exactly when no error was reported.
        QCOMPARE(outcome.finished, error == Error::None);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.body, body);
    }
}

QTEST_GUILESS_MAIN(TestHttpResponseParser)
#include "tst_httpresponseparser.moc"
