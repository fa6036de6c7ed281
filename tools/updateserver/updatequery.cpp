// A forgiving reader of the update query: the values are not escaped, so it is not XML. It
// works on the bytes, since every character that structures the query is ASCII and no byte of
// a longer UTF-8 sequence is; only the values are decoded, all in the way decode() chooses for
// the whole query, so the result is that of decoding first and reading the text after.
#include "updatequery.h"

#include <QStringDecoder>

#include <set>
#include <string_view>
#include <tuple>

namespace {

const QByteArray queryOpen = "<s>";
const QByteArray queryClose = "</s>";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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

// An attribute name without the white space around it (in the sense of QString::trimmed).
QString keyText(std::string_view bytes, Encoding encoding)
{
    return decoded(bytes, isAscii(bytes) ? Encoding::Ascii : encoding).trimmed();
}

// The attributes that make a request; a later one of the same name wins.
struct Attributes
{
    std::string_view project, name, type, version;

    void set(const QString &key, std::string_view value)
    {
        if (key == QLatin1String("project"))
            project = value;
        else if (key == QLatin1String("name"))
            name = value;
        else if (key == QLatin1String("type"))
            type = value;
        else if (key == QLatin1String("version"))
            version = value;
    }
};

// Reads the attributes of one component from position at, up to and including its "/>".
class ComponentReader
{
public:
    ComponentReader(std::string_view text, std::size_t at, Encoding encoding)
        : text(text)
        , at(at)
        , encoding(encoding)
    {
    }

    bool read(Attributes &attributes, QString &problem)
    {
        while (true) {
            skipBlanks();
            if (text.compare(at, 2, "/>") == 0) {
                at += 2;
                return true;
            }
            if (text.compare(at, 1, ">") == 0) {
                ++at; // written as an open tag: accept it and its closing tag
                return true;
            }
            const std::size_t equals = text.find('=', at);
            if (equals == std::string_view::npos || !readValue(equals, attributes)) {
                problem =
                    QStringLiteral("malformed query: malformed component at offset %1").arg(at);
                return false;
            }
        }
    }

    std::size_t position() const { return at; }

private:
    bool readValue(std::size_t equals, Attributes &attributes)
    {
        const std::string_view rawKey = text.substr(at, equals - at);
        if (rawKey.find_first_of("<>/") != std::string_view::npos)
            return false;
        const QString key = keyText(rawKey, encoding);
        if (key.isEmpty())
            return false;
        at = equals + 1;
        skipBlanks();
        if (at >= text.size() || (text[at] != '\'' && text[at] != '"'))
            return false;
        const std::size_t end = text.find(text[at], at + 1);
        if (end == std::string_view::npos)
            return false;
        attributes.set(key, text.substr(at + 1, end - at - 1));
        at = end + 1;
        return true;
    }

    void skipBlanks()
    {
        while (at < text.size() && isBlank(text[at]))
            ++at;
    }

    std::string_view text;
    std::size_t at;
    Encoding encoding;
};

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
    const QByteArray bytes = query.left(query.indexOf(queryClose));
    const Encoding encoding = encodingOf(bytes);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    const std::size_t open = text.find("<s>");
    const std::size_t update = open == std::string_view::npos ? open : text.find("<update>", open);
    if (update == std::string_view::npos) {
        problem = QStringLiteral("malformed query: no <update> element");
        return false;
    }
    std::size_t at = update + 8;
    const std::string_view componentTag("<component");
    std::size_t components = 0;
    std::set<std::tuple<std::string, std::string, std::string>> named;
    while ((at = text.find(componentTag, at)) != std::string_view::npos) {
        const std::size_t after = at + componentTag.size();
        if (after < text.size() && !isBlank(text[after]) && text[after] != '/' &&
            text[after] != '>') {
            at = after;
            continue;
        }
        if (++components > maxComponents) {
            problem = QStringLiteral("query names more than %1 components").arg(maxComponents);
            return false;
        }
        ComponentReader reader(text, after, encoding);
        Attributes attributes;
        if (!reader.read(attributes, problem))
            return false;
        at = reader.position();
        Request request(valueText(attributes.project, encoding),
                        valueText(attributes.name, encoding), valueText(attributes.type, encoding),
                        valueText(attributes.version, encoding));
        if (named.emplace(request.getProject(), request.getName(), request.getType()).second)
            requests.push_back(std::move(request));
    }
    return true;
}

} // namespace UpdateQuery
