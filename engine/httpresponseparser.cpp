// Reads one HTTP/1.1 response from its bytes as they come off the connection.
#include "httpresponseparser.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int SwitchingProtocols = 101;
constexpr int NoContent = 204;
constexpr int NotModified = 304;

bool isTokenByte(char byte)
{
    static constexpr QByteArrayView others = "!#$%&'*+-.^_`|~";
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || others.contains(byte);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenByte);
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                          [](char byte) { return byte >= '0' && byte <= '9'; });
}

bool isHexDigit(char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

// Field values and reason phrases may hold any byte but the control bytes other than a tab. A
// bare CR or a NUL is refused rather than passed on to code that might cut the text there.
bool isFieldText(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return (value < 0x20 && value != '\t') || value == 0x7f;
    });
}

QByteArray trimmedOfSpace(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text.toByteArray();
}

// The length of a Content-Length value; -1 when it is not one. A list of equal lengths, as a
// proxy may make of repeated fields, is that length.
qint64 lengthOf(const QByteArray &value)
{
    qint64 length = -1;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray digits = trimmedOfSpace(part);
        bool inRange = false;
        const qint64 next = isDigits(digits) ? digits.toLongLong(&inRange) : -1;
        if (!inRange || (length >= 0 && next != length))
            return -1;
        length = next;
    }
    return length;
}

} // namespace

HttpResponseParser::HttpResponseParser(bool headRequest)
    : bodyless(headRequest)
{
}

HttpResponseParser::Step HttpResponseParser::parse(QByteArrayView input)
{
    Step step;
    while (step.consumed < input.size() && stage != Stage::Done && stage != Stage::Failed) {
        const QByteArrayView rest = input.sliced(step.consumed);
        if (stage == Stage::Data || stage == Stage::UntilClose) {
            step.body = takeBody(rest);
            step.consumed += step.body.size();
            return step;
        }
        const bool headPending = !headDone;
        step.consumed += takeLine(rest);
        if (headPending && headDone)
            return step;
    }
    return step;
}

void HttpResponseParser::close()
{
    if (stage == Stage::UntilClose) {
        stage = Stage::Done;
        return;
    }
    if (stage != Stage::Done && stage != Stage::Failed)
        fail(Error::Truncated);
}

bool HttpResponseParser::keepsConnection() const
{
    const QList<QByteArray> options = header("connection").toLower().split(',');
    const auto names = [&options](const char *option) {
        return std::any_of(options.begin(), options.end(),
                           [option](const QByteArray &name) { return name.trimmed() == option; });
    };
    if (!finished() || names("close"))
        return false;
    return minorVersion >= 1 || names("keep-alive");
}

QByteArray HttpResponseParser::header(QByteArrayView name) const
{
    QByteArray value;
    for (const auto &[fieldName, fieldValue] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        value = value.isNull() ? fieldValue : value + ", " + fieldValue;
    }
    return value;
}

// Adds input up to the end of the current line to it and acts on the line once it is complete.
// A line ends with LF, CRLF being the usual form; a line that outgrows its limit fails the
// response however much more of it the server would send.
qsizetype HttpResponseParser::takeLine(QByteArrayView input)
{
    const qsizetype end = input.indexOf('\n');
    const qsizetype taken = end < 0 ? input.size() : end + 1;
    if (line.size() + taken > lineLimit()) {
        fail(countsAgainstHeadLimit() ? Error::HeadTooLarge : Error::Malformed);
        return taken;
    }
    line.append(input.first(taken));
    if (end < 0)
        return taken;
    if (countsAgainstHeadLimit())
        headBytes += line.size();
    QByteArray text = std::exchange(line, QByteArray());
    text.chop(text.endsWith("\r\n") ? 2 : 1);
    takeCompleteLine(text);
    return taken;
}

qsizetype HttpResponseParser::lineLimit() const
{
    return countsAgainstHeadLimit() ? headLimit - headBytes : chunkLineLimit;
}

bool HttpResponseParser::countsAgainstHeadLimit() const
{
    return stage == Stage::StatusLine || stage == Stage::Fields || stage == Stage::Trailer;
}

void HttpResponseParser::takeCompleteLine(const QByteArray &text)
{
    switch (stage) {
    case Stage::StatusLine:
        takeStatusLine(text);
        return;
    case Stage::Fields:
        if (text.isEmpty())
            endHead();
        else
            takeField(text);
        return;
    case Stage::ChunkSize:
        takeChunkSize(text);
        return;
    case Stage::ChunkEnd:
        if (!text.isEmpty())
            fail(Error::Malformed);
        else
            stage = Stage::ChunkSize;
        return;
    case Stage::Trailer:
        takeTrailerLine(text);
        return;
    case Stage::Data:
    case Stage::UntilClose:
    case Stage::Done:
    case Stage::Failed:
        return;
    }
}

// "HTTP/1.x 200 Reason"; the reason may be empty, and so may the space before it.
void HttpResponseParser::takeStatusLine(const QByteArray &text)
{
    const bool wellFormed = text.size() >= 12 && text.startsWith("HTTP/1.") &&
                            isDigits(text.sliced(7, 1)) && text.at(8) == ' ' &&
                            isDigits(text.sliced(9, 3)) &&
                            (text.size() == 12 || text.at(12) == ' ') && isFieldText(text);
    if (!wellFormed) {
        fail(Error::Malformed);
        return;
    }
    minorVersion = text.at(7) - '0';
    status = text.sliced(9, 3).toInt();
    reason = text.size() > 13 ? trimmedOfSpace(text.sliced(13)) : QByteArray();
    fields.clear();
    stage = Stage::Fields;
}

// A line that begins with white space continues the field before it (the obsolete line
// folding); it is refused, as is a field without a name, rather than read one way here and
// another way by whatever else is on the path.
void HttpResponseParser::takeField(const QByteArray &text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0 || !isToken(text.first(colon)) || !isFieldText(text)) {
        fail(Error::Malformed);
        return;
    }
    fields.append({text.first(colon).toLower(), trimmedOfSpace(text.sliced(colon + 1))});
}

// An interim response (1xx but 101) is dropped, and the next head is read in its place. A head
// whose framing is refused is never reported as received.
void HttpResponseParser::endHead()
{
    if (status >= 100 && status < 200 && status != SwitchingProtocols) {
        stage = Stage::StatusLine;
        return;
    }
    chooseFraming();
    headDone = stage != Stage::Failed;
}

// A coding other than chunked would have to be undone to get the bytes; this client asks for
// none, so a response that uses one is refused rather than stored as it came. The length of a
// response without a body still counts: a HEAD's is the size of the resource.
void HttpResponseParser::chooseFraming()
{
    const QByteArray length = header("content-length");
    if (!length.isNull()) {
        declaredLength = lengthOf(length);
        if (declaredLength < 0) {
            fail(Error::Malformed);
            return;
        }
    }
    if (bodyless || status < 200 || status == NoContent || status == NotModified) {
        stage = Stage::Done;
        return;
    }
    const QByteArray coding = header("transfer-encoding");
    if (!coding.isNull()) {
        if (coding.toLower() != "chunked") {
            fail(Error::Malformed);
            return;
        }
        chunked = true;
        declaredLength = -1;
        stage = Stage::ChunkSize;
        return;
    }
    if (declaredLength < 0) {
        stage = Stage::UntilClose;
        return;
    }
    remaining = declaredLength;
    stage = remaining > 0 ? Stage::Data : Stage::Done;
}

// "1a2b" or "1a2b;name=value": the extensions mean nothing to this client and are skipped.
void HttpResponseParser::takeChunkSize(const QByteArray &text)
{
    const qsizetype semicolon = text.indexOf(';');
    QByteArray digits = trimmedOfSpace(semicolon < 0 ? text : text.first(semicolon));
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    // 15 hexadecimal digits keep every size inside qint64.
    if (digits.isEmpty() || digits.size() > 15 ||
        !std::all_of(digits.begin(), digits.end(), isHexDigit) || !isFieldText(text)) {
        fail(Error::Malformed);
        return;
    }
    const qint64 size = digits.toLongLong(nullptr, 16);
    remaining = size;
    stage = size > 0 ? Stage::Data : Stage::Trailer;
}

// The trailer's fields are checked like the head's and then dropped: nothing here needs them.
void HttpResponseParser::takeTrailerLine(const QByteArray &text)
{
    if (text.isEmpty()) {
        stage = Stage::Done;
        return;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0 || !isToken(text.first(colon)) || !isFieldText(text))
        fail(Error::Malformed);
}

QByteArrayView HttpResponseParser::takeBody(QByteArrayView input)
{
    if (stage == Stage::UntilClose)
        return input;
    const qsizetype size = qsizetype(std::min<qint64>(input.size(), remaining));
    remaining -= size;
    if (remaining == 0)
        stage = chunked ? Stage::ChunkEnd : Stage::Done;
    return input.first(size);
}

void HttpResponseParser::fail(Error error)
{
    failure = error;
    stage = Stage::Failed;
    line.clear();
}
