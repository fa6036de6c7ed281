// The server's reading of the update query: the shared lexer's strict policy on the bytes, and
// only the values decoded, all in the way decode() chooses for the whole query, so the result is
// that of decoding first and reading the text after.
#include "updatequery.h"

#include "updatequerylexer.h"

#include <QStringDecoder>

#include <string_view>

namespace {

const QByteArray queryOpen = "<s>";
const QByteArray queryClose = "</s>";

// The blanks that QByteArray::trimmed() takes away.
bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool strictUtf8(const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
}

// How decode() reads a query's bytes, decided once for the whole query.
enum class Encoding { Ascii, Latin1, Utf8, ForwardedUtf8 };

Encoding encodingOf(const QByteArray &bytes)
{
    if (isAscii(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        return Encoding::Ascii;
    QString text;
    if (!strictUtf8(bytes, text))
        return Encoding::Latin1;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xff; }))
        return Encoding::Utf8;
    QString original;
    return strictUtf8(text.toLatin1(), original) ? Encoding::ForwardedUtf8 : Encoding::Utf8;
}

QString decoded(std::string_view bytes, Encoding encoding)
{
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    if (encoding == Encoding::Latin1)
        return QString::fromLatin1(raw);
    if (encoding == Encoding::ForwardedUtf8)
        return QString::fromUtf8(QString::fromUtf8(raw).toLatin1());
    return QString::fromUtf8(raw);
}

// A value as UTF-8 text, the form of the request's fields.
std::string valueText(std::string_view bytes, Encoding encoding)
{
    if (encoding == Encoding::Ascii || encoding == Encoding::Utf8 || isAscii(bytes))
        return std::string(bytes);
    return decoded(bytes, encoding).toStdString();
}

// The lexer's fault in words, for the log; empty without one.
QString problemOf(const UpdateQueryLexer::Result &read, std::size_t maxComponents)
{
    switch (read.fault) {
    case UpdateQueryLexer::Fault::None:
        break;
    case UpdateQueryLexer::Fault::NoUpdateElement:
        return QStringLiteral("malformed query: no <update> element");
    case UpdateQueryLexer::Fault::MalformedComponent:
        return QStringLiteral("malformed query: malformed component at offset %1")
            .arg(read.faultOffset);
    case UpdateQueryLexer::Fault::TooManyComponents:
        return QStringLiteral("query names more than %1 components").arg(maxComponents);
    }
    return QString();
}

} // namespace

namespace UpdateQuery {

Progress progress(const QByteArray &received, Scan &scan)
{
    while (scan.blanks < received.size() && isBlankByte(received.at(scan.blanks)))
        ++scan.blanks;
    if (!queryOpen.startsWith(received.mid(scan.blanks, queryOpen.size())))
        return Progress::NotAQuery;
    const qsizetype from = std::max<qsizetype>(scan.searched - (queryClose.size() - 1), 0);
    scan.searched = received.size();
    return received.indexOf(queryClose, from) >= 0 ? Progress::Complete : Progress::Incomplete;
}

QString decode(const QByteArray &bytes)
{
    QString text;
    if (!strictUtf8(bytes, text))
        return QString::fromLatin1(bytes);
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return text;
    }
    QString original;
    return strictUtf8(text.toLatin1(), original) ? original : text;
}

bool parse(const QByteArray &query, std::size_t maxComponents, std::vector<Request> &requests,
           QString &problem)
{
    const qsizetype end = query.indexOf(queryClose);
    const QByteArray bytes =
        QByteArray::fromRawData(query.constData(), end < 0 ? query.size() : end);
    const UpdateQueryLexer::Result read =
        UpdateQueryLexer::read(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                               UpdateQueryLexer::Policy::strict(maxComponents));
    problem = problemOf(read, maxComponents);
    if (!problem.isEmpty())
        return false;
    const Encoding encoding = encodingOf(bytes);
    for (const UpdateQueryLexer::Component &component : read.components)
        requests.emplace_back(
            valueText(component.project, encoding), valueText(component.name, encoding),
            valueText(component.type, encoding), valueText(component.version, encoding));
    return true;
}

} // namespace UpdateQuery
