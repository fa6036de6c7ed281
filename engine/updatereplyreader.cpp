// Reads the update server's reply into the updates it offers.
#include "updatereplyreader.h"

#include "publishedintegrity.h"
#include "replyelements.h"

#include <set>
#include <tuple>

namespace {

bool isMarker(QStringView name)
{
    return name == QLatin1String(ReplyElements::Latest) ||
           name == QLatin1String(ReplyElements::NoSuchUpdate) ||
           name == QLatin1String(ReplyElements::NoSuchComponent);
}

QString textOf(const std::map<QString, QString> &texts, const char *name)
{
    const auto found = texts.find(QString::fromLatin1(name));
    return found == texts.end() ? QString() : found->second;
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

} // namespace

UpdateReplyReader::UpdateReplyReader()
{
    reader.setNamespaceProcessing(false);
}

UpdateReplyReader::Progress UpdateReplyReader::addData(const QByteArray &bytes)
{
    if (ended)
        return Progress::Complete;
    if (!error.isEmpty())
        return Progress::Refused;
    reader.addData(bytes);
    return readAvailable();
}

// Reads every token the bytes so far hold; the reader asks for more at their end.
UpdateReplyReader::Progress UpdateReplyReader::readAvailable()
{
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (!startElement())
                return Progress::Refused;
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            if (depth == 0) {
                ended = true;
                return Progress::Complete;
            }
            break;
        case QXmlStreamReader::Characters:
            characters();
            break;
        default:
            break;
        }
    }
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return Progress::NeedsMore;
    (void)fail(reader.errorString());
    return Progress::Refused;
}

bool UpdateReplyReader::startElement()
{
    if (++depth > MostDepth)
        return fail(QStringLiteral("elements nested more than %1 deep").arg(MostDepth));
    const QStringView name = reader.qualifiedName();
    if (depth == 2 && name == QLatin1String(ReplyElements::ReplySignature) &&
        !signatureRead.present)
        readSignature();
    for (OpenRequest &request : open) {
        if (depth != request.depth + 1)
            continue;
        request.skipped = request.skipped || isMarker(name);
        request.child = name.toString();
        request.firstOfItsName = request.texts.count(request.child) == 0;
        request.childText.clear();
    }
    if (name != QLatin1String(ReplyElements::Request))
        return true;
    if (++requestCount > MostRequests)
        return fail(QStringLiteral("more than %1 requests").arg(MostRequests));
    OpenRequest request;
    request.order = requestCount;
    request.depth = depth;
    const QXmlStreamAttributes attributes = reader.attributes();
    request.project = attributes.value(QLatin1String(ReplyElements::ProjectAttribute)).toString();
    request.name = attributes.value(QLatin1String(ReplyElements::NameAttribute)).toString();
    request.type = attributes.value(QLatin1String(ReplyElements::TypeAttribute)).toString();
    open.push_back(std::move(request));
    return true;
}

void UpdateReplyReader::readSignature()
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const auto value = [&](const char *name) {
        return attributes.value(QLatin1String(name)).toUtf8();
    };
    signatureRead.present = true;
    signatureRead.key = value(ReplyElements::KeyAttribute);
    signatureRead.query = value(ReplyElements::QueryAttribute);
    signatureRead.issued = value(ReplyElements::IssuedAttribute);
    signatureRead.expires = value(ReplyElements::ExpiresAttribute);
    inSignature = true;
}

void UpdateReplyReader::endElement()
{
    if (depth == 2)
        inSignature = false;
    if (!open.empty() && open.back().depth == depth) {
        if (!open.back().skipped)
            finished.emplace(open.back().order, updateFrom(open.back()));
        open.pop_back();
    }
    for (OpenRequest &request : open) {
        if (depth != request.depth + 1)
            continue;
        if (request.firstOfItsName)
            request.texts[request.child] = request.childText;
        request.child.clear();
    }
    --depth;
}

// Text between elements that is only blanks is layout, not content.
void UpdateReplyReader::characters()
{
    if (reader.isWhitespace())
        return;
    if (inSignature)
        signatureRead.signature += reader.text().toUtf8();
    for (OpenRequest &request : open) {
        if (!request.child.isEmpty())
            request.childText += reader.text();
    }
}

bool UpdateReplyReader::fail(const QString &why)
{
    error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(why);
    return false;
}

std::vector<Update> UpdateReplyReader::updates() const
{
    std::vector<Update> updates;
    std::set<std::tuple<std::string, std::string, std::string>> listed;
    for (const auto &[order, update] : finished) {
        if (listed.insert({update.getProject(), update.getName(), update.getType()}).second)
            updates.push_back(update);
    }
    return updates;
}

std::vector<Update> UpdateReplyReader::offered() const
{
    std::vector<Update> updates;
    updates.reserve(finished.size());
    for (const auto &[order, update] : finished)
        updates.push_back(update);
    return updates;
}

std::vector<Update> UpdateReplyReader::updatesFrom(const QByteArray &reply)
{
    UpdateReplyReader reading;
    if (reading.addData(reply) != Progress::Complete)
        return {};
    return reading.updates();
}

Update UpdateReplyReader::updateFrom(const OpenRequest &request)
{
    bool isNumber = false;
    const unsigned int timestamp =
        textOf(request.texts, ReplyElements::Timestamp).toUInt(&isNumber, 10);
    const auto text = [&](const char *name) {
        return utf8(textOf(request.texts, name));
    };
    return Update(utf8(request.project), utf8(request.name), utf8(request.type),
                  text(ReplyElements::Version), text(ReplyElements::Description),
                  text(ReplyElements::Copyrights), text(ReplyElements::Author),
                  text(ReplyElements::Webpage), text(ReplyElements::Email),
                  text(ReplyElements::Changelog), text(ReplyElements::Link),
                  textOf(request.texts, ReplyElements::Critical) == "true",
                  isNumber ? timestamp : 0, integrityFrom(request));
}

Update::Integrity UpdateReplyReader::integrityFrom(const OpenRequest &request)
{
    Update::Integrity integrity;
    const std::optional<quint64> size =
        PublishedIntegrity::sizeOf(textOf(request.texts, ReplyElements::Size).trimmed());
    integrity.hasSize = size.has_value();
    integrity.size = size.value_or(0);
    integrity.sha256 = utf8(textOf(request.texts, ReplyElements::Sha256).trimmed().toLower());
    integrity.signature = utf8(textOf(request.texts, ReplyElements::Signature).trimmed());
    return integrity;
}
