// Reads one HTTP/1.1 response from its bytes as they come off the connection: the head (after
// any interim 1xx responses), then the body as Content-Length, the chunked coding or the close
// of the connection delimits it. What it holds stays bounded whatever a server sends.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QtGlobal>

class HttpResponseParser
{
public:
    // The response heads (interim ones included) and the trailer of a chunked body may take this
    // many bytes in all, counting each line with its line end and each head's blank line.
    static constexpr qsizetype headLimit = 64 * 1024;
    // A chunk-size line, extensions included.
    static constexpr qsizetype chunkLineLimit = 1024;

    enum class Error {
        None,
        HeadTooLarge,
        // Not HTTP/1.x, or a line the parser refuses rather than guessing what it means: folded
        // or nameless fields, control bytes, conflicting or unusable framing.
        Malformed,
        // The connection closed before the response was complete.
        Truncated
    };

    // The response to a HEAD request has no body, whatever its Content-Length says.
    explicit HttpResponseParser(bool headRequest = false);

    struct Step
    {
        qsizetype consumed = 0;
        // Body bytes among the consumed ones, a view into the input.
        QByteArrayView body;
    };
    // Takes bytes from the front of input: how many it took and the body bytes among them. It
    // returns as soon as the final head is complete, so that the caller can judge the head before
    // any body, and after each run of body bytes; call it again with the rest of the input. It
    // takes nothing once the response is complete or has failed.
    Step parse(QByteArrayView input);
    // The connection has closed: completes a body that the close delimits and fails a response
    // that is still incomplete otherwise.
    void close();

    bool headReceived() const { return headDone; }
    bool finished() const { return stage == Stage::Done; }
    Error error() const { return failure; }

    int statusCode() const { return status; }
    QByteArray reasonPhrase() const { return reason; }
    // Whether the response is complete and the server keeps the connection open for another
    // request: HTTP/1.1 unless it says "Connection: close", HTTP/1.0 only when it says
    // "Connection: keep-alive".
    bool keepsConnection() const;
    // The value of the fields of this name (any case) joined by ", ", trimmed; null when the
    // head has none.
    QByteArray header(QByteArrayView name) const;
    // The length that Content-Length gives the body; -1 when the body is chunked or ends with
    // the connection.
    qint64 contentLength() const { return declaredLength; }

private:
    enum class Stage {
        StatusLine,
        Fields,
        Data,
        ChunkSize,
        ChunkEnd,
        Trailer,
        UntilClose,
        Done,
        Failed
    };

    qsizetype takeLine(QByteArrayView input);
    qsizetype lineLimit() const;
    bool countsAgainstHeadLimit() const;
    void takeCompleteLine(const QByteArray &text);
    void takeStatusLine(const QByteArray &text);
    void takeField(const QByteArray &text);
    void endHead();
    void chooseFraming();
    void takeChunkSize(const QByteArray &text);
    void takeTrailerLine(const QByteArray &text);
    QByteArrayView takeBody(QByteArrayView input);
    void fail(Error error);

    bool bodyless;
    Stage stage = Stage::StatusLine;
    Error failure = Error::None;
    bool headDone = false;
    bool chunked = false;
    // The line being read, without the bytes of it that are not there yet.
    QByteArray line;
    // What the complete head and trailer lines so far took of headLimit.
    qsizetype headBytes = 0;
    int minorVersion = 0;
    int status = 0;
    QByteArray reason;
    // Names in lower case, values trimmed, in the order received.
    QList<QPair<QByteArray, QByteArray>> fields;
    qint64 declaredLength = -1;
    // Body bytes still due in the current chunk or the length-delimited body.
    qint64 remaining = 0;
};
