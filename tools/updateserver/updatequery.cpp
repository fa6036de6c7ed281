// A forgiving reader of the update query: the values are not escaped, so it is not XML.
#include "updatequery.h"

#include <QStringDecoder>

#include <map>
#include <set>
#include <tuple>

namespace {

const QByteArray queryOpen = "<s>";
const QByteArray queryClose = "</s>";

bool isBlank(QChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool strictUtf8(const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Reads the attributes of one component from position at, up to and including its "/>".
class ComponentReader
{
public:
    ComponentReader(const QString &text, qsizetype at)
        : text(text)
        , at(at)
    {
    }

    bool read(std::map<QString, QString> &attributes, QString &problem)
    {
        while (true) {
            skipBlanks();
            if (text.mid(at, 2) == QLatin1String("/>")) {
                at += 2;
                return true;
            }
            if (text.mid(at, 1) == QLatin1String(">")) {
                ++at; // written as an open tag: accept it and its closing tag
                return true;
            }
            const qsizetype equals = text.indexOf('=', at);
            if (equals < 0 || !readValue(equals, attributes)) {
                problem =
                    QStringLiteral("malformed query: malformed component at offset %1").arg(at);
                return false;
            }
        }
    }

    qsizetype position() const { return at; }

private:
    bool readValue(qsizetype equals, std::map<QString, QString> &attributes)
    {
        const QString key = text.mid(at, equals - at).trimmed();
        if (key.isEmpty() || key.contains('<') || key.contains('>') || key.contains('/'))
            return false;
        at = equals + 1;
        skipBlanks();
        if (at >= text.size() || (text.at(at) != '\'' && text.at(at) != '"'))
            return false;
        const QChar quote = text.at(at);
        const qsizetype end = text.indexOf(quote, at + 1);
        if (end < 0)
            return false;
        attributes[key] = text.mid(at + 1, end - at - 1);
        at = end + 1;
        return true;
    }

    void skipBlanks()
    {
        while (at < text.size() && isBlank(text.at(at)))
            ++at;
    }

    const QString &text;
    qsizetype at;
};

} // namespace

namespace UpdateQuery {

Progress progress(const QByteArray &received)
{
    const QByteArray start = received.trimmed().left(queryOpen.size());
    if (!queryOpen.startsWith(start))
        return Progress::NotAQuery;
    return received.contains(queryClose) ? Progress::Complete : Progress::Incomplete;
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
    const QString text = decode(query.left(query.indexOf(queryClose)));
    const qsizetype open = text.indexOf(QLatin1String("<s>"));
    const qsizetype update = text.indexOf(QLatin1String("<update>"), open);
    if (open < 0 || update < 0) {
        problem = QStringLiteral("malformed query: no <update> element");
        return false;
    }
    qsizetype at = update + 8;
    const QLatin1String componentTag("<component");
    std::size_t components = 0;
    std::set<std::tuple<QString, QString, QString>> named;
    while ((at = text.indexOf(componentTag, at)) >= 0) {
        const qsizetype after = at + componentTag.size();
        if (after < text.size() && !isBlank(text.at(after)) && text.at(after) != '/' &&
            text.at(after) != '>') {
            at = after;
            continue;
        }
        if (++components > maxComponents) {
            problem = QStringLiteral("query names more than %1 components").arg(maxComponents);
            return false;
        }
        ComponentReader reader(text, at + componentTag.size());
        std::map<QString, QString> attributes;
        if (!reader.read(attributes, problem))
            return false;
        at = reader.position();
        if (!named.emplace(attributes["project"], attributes["name"], attributes["type"]).second)
            continue;
        requests.emplace_back(attributes["project"].toStdString(), attributes["name"].toStdString(),
                              attributes["type"].toStdString(),
                              attributes["version"].toStdString());
    }
    return true;
}

} // namespace UpdateQuery
