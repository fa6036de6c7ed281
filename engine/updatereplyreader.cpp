// Reads the update server's reply into the updates it offers.
#include "updatereplyreader.h"

#include "packagelink.h"
#include "publishedintegrity.h"
#include "replyelements.h"

#include <QRegularExpression>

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
    // With namespace processing off, qualifiedName is the name as written, prefix included, so
    // "x:request" is not matched as a request.
    reader.setNamespaceProcessing(false);
}

UpdateReplyReader::Progress UpdateReplyReader::addData(const QByteArray &bytes)
{
    // Once the root has ended, later bytes are never parsed, so trailing data cannot spoil an
    // accepted reply; once refused, the reader stays refused.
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
    // atEnd turns true when the buffered bytes run out, and readNext then reports
    // PrematureEndOfDocumentError; the next addData resumes at the same place.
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
    // Any other error means a malformed document, and its text becomes errorString.
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return Progress::NeedsMore;
    (void)fail(reader.errorString());
    return Progress::Refused;
}

bool UpdateReplyReader::startElement()
{
    // depth counts the open elements: the root is 1 and its children are 2. The limit is checked
    // first, so a too-deep element is refused before anything is stored.
    if (++depth > MostDepth)
        return fail(QStringLiteral("elements nested more than %1 deep").arg(MostDepth));
    const QStringView name = reader.qualifiedName();
    // A later replySignature is ignored because present stays true after the first one.
    if (depth == 2 && name == QLatin1String(ReplyElements::ReplySignature) &&
        !signatureRead.present)
        readSignature();
    // Every open request sees each element, so with a request at depth 3 and its delta at 4, a
    // "link" at 5 starts the delta's child, and a child at 4 becomes the request's current child.
    for (OpenRequest &request : open) {
        if (request.inDelta && depth == request.depth + 2)
            startDeltaChild(request, name);
        if (depth != request.depth + 1)
            continue;
        // skipped only ever turns on, so children after a marker cannot clear it.
        request.skipped = request.skipped || isMarker(name);
        request.child = name.toString();
        // This is decided when the child starts, because texts receives its entry only when the
        // child ends.
        request.firstOfItsName = request.texts.count(request.child) == 0;
        request.childText.clear();
        if (name != QLatin1String(ReplyElements::Delta))
            continue;
        request.inDelta = true;
        OpenDelta delta;
        delta.from =
            reader.attributes().value(QLatin1String(ReplyElements::FromAttribute)).toString();
        request.deltas.push_back(std::move(delta));
    }
    if (name != QLatin1String(ReplyElements::Request))
        return true;
    // Every request counts, skipped ones too, so the count also gives each request a distinct
    // order.
    if (++requestCount > MostRequests)
        return fail(QStringLiteral("more than %1 requests").arg(MostRequests));
    OpenRequest request;
    // finished is keyed by start order, so a nested request, which ends before its parent, still
    // sorts after it.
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
    // Absent attributes read as empty; the signature text itself is gathered by characters() until
    // the element ends.
    signatureRead.present = true;
    signatureRead.key = value(ReplyElements::KeyAttribute);
    signatureRead.query = value(ReplyElements::QueryAttribute);
    signatureRead.issued = value(ReplyElements::IssuedAttribute);
    signatureRead.expires = value(ReplyElements::ExpiresAttribute);
    inSignature = true;
}

void UpdateReplyReader::endElement()
{
    // Only children of the root sit at depth 2, so this ends the signature's text; text in
    // elements nested inside it is still added.
    if (depth == 2)
        inSignature = false;
    // The innermost open request is the last one in open, and it ends at an end tag of its own
    // depth; a skipped request is dropped here without an update.
    if (!open.empty() && open.back().depth == depth) {
        if (!open.back().skipped)
            finished.emplace(open.back().order, updateFrom(open.back()));
        open.pop_back();
    }
    // With the inner request popped, its parent sees this end as the end of a direct child.
    for (OpenRequest &request : open) {
        if (request.inDelta && depth == request.depth + 2)
            endDeltaChild(request);
        if (depth != request.depth + 1)
            continue;
        if (request.firstOfItsName)
            request.texts[request.child] = request.childText;
        request.child.clear();
        request.inDelta = false;
    }
    // depth is lowered last, so the checks above compare against the ending element's own depth.
    --depth;
}

void UpdateReplyReader::startDeltaChild(OpenRequest &request, QStringView name)
{
    OpenDelta &delta = request.deltas.back();
    delta.child = name.toString();
    delta.firstOfItsName = delta.texts.count(delta.child) == 0;
    delta.childText.clear();
}

void UpdateReplyReader::endDeltaChild(OpenRequest &request)
{
    OpenDelta &delta = request.deltas.back();
    if (delta.firstOfItsName)
        delta.texts[delta.child] = delta.childText;
    delta.child.clear();
}

// Text between elements that is only blanks is layout, not content.
void UpdateReplyReader::characters()
{
    // Blank-only text is dropped, so a child holding only blanks reads as empty, while " 12 " is
    // kept whole.
    if (reader.isWhitespace())
        return;
    if (inSignature)
        signatureRead.signature += reader.text().toUtf8();
    // Text goes to every open request that has a current child, so an outer request's child that
    // contains a nested request also gathers that request's texts.
    for (OpenRequest &request : open) {
        if (!request.child.isEmpty())
            request.childText += reader.text();
        if (request.inDelta && !request.deltas.back().child.isEmpty())
            request.deltas.back().childText += reader.text();
    }
}

bool UpdateReplyReader::fail(const QString &why)
{
    // The line is where the reader stands when the failure is found.
    error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(why);
    return false;
}

std::vector<Update> UpdateReplyReader::updates() const
{
    std::vector<Update> updates;
    std::set<std::tuple<std::string, std::string, std::string>> listed;
    // finished runs in start order, so of two updates with the same project, name and type, the
    // first listed is kept.
    for (const auto &[order, update] : finished) {
        if (!listed.insert({update.getProject(), update.getName(), update.getType()}).second)
            continue;
        updates.push_back(update);
        // Only updates() filters deltas; offered() returns them unfiltered for the signature.
        updates.back().setDeltas(usableDeltas(update));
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
    // A document cut short reads as NeedsMore and so gives no updates, the same as a refused one.
    if (reading.addData(reply) != Progress::Complete)
        return {};
    return reading.updates();
}

Update UpdateReplyReader::updateFrom(const OpenRequest &request)
{
    bool isNumber = false;
    // The conversion fails for "-1" or for anything above 4294967295, and both give 0.
    const unsigned int timestamp =
        textOf(request.texts, ReplyElements::Timestamp).toUInt(&isNumber, 10);
    const auto text = [&](const char *name) {
        return utf8(textOf(request.texts, name));
    };
    Update update(utf8(request.project), utf8(request.name), utf8(request.type),
                  text(ReplyElements::Version), text(ReplyElements::Description),
                  text(ReplyElements::Copyrights), text(ReplyElements::Author),
                  text(ReplyElements::Webpage), text(ReplyElements::Email),
                  text(ReplyElements::Changelog), text(ReplyElements::Link),
                  textOf(request.texts, ReplyElements::Critical) == "true",
                  isNumber ? timestamp : 0, integrityFrom(request.texts));
    update.setDeltas(deltasFrom(request));
    return update;
}

std::vector<Update::Delta> UpdateReplyReader::deltasFrom(const OpenRequest &request)
{
    std::vector<Update::Delta> deltas;
    for (const OpenDelta &read : request.deltas) {
        Update::Delta delta;
        delta.fromVersion = utf8(read.from);
        delta.link = utf8(textOf(read.texts, ReplyElements::Link));
        delta.integrity = integrityFrom(read.texts);
        deltas.push_back(std::move(delta));
    }
    return deltas;
}

// Two deltas from one version leave it open which one the publisher meant: neither is used.
std::vector<Update::Delta> UpdateReplyReader::usableDeltas(const Update &update)
{
    // Counting runs over all deltas before any filtering, so with two deltas from "1.0" and one
    // from "1.1", only the "1.1" delta can remain, even if one "1.0" delta is malformed.
    std::map<std::string, int> fromCount;
    for (const Update::Delta &delta : update.getDeltas())
        ++fromCount[delta.fromVersion];
    std::vector<Update::Delta> usable;
    for (const Update::Delta &delta : update.getDeltas()) {
        if (fromCount[delta.fromVersion] == 1 && isUsable(delta, update))
            usable.push_back(delta);
    }
    return usable;
}

bool UpdateReplyReader::isUsable(const Update::Delta &delta, const Update &update)
{
    // The first and last characters run from '!' to '~', and spaces are allowed only between them:
    // "1.0" matches, while " 1.0" and the empty text do not.
    static const QRegularExpression version(
        QRegularExpression::anchoredPattern("[!-~]([ -~]*[!-~])?"));
    const QString from = QString::fromStdString(delta.fromVersion);
    const PackageLink link(delta.link);
    // A delta from the very version being offered is dropped.
    return version.match(from).hasMatch() && delta.fromVersion != update.getVersion() &&
           link.isHttpAddress() && PackageLink::isArchiveName(link.archiveName()) &&
           delta.integrity.hasSize &&
           PublishedIntegrity::isSha256(QString::fromStdString(delta.integrity.sha256));
}

Update::Integrity UpdateReplyReader::integrityFrom(const std::map<QString, QString> &texts)
{
    Update::Integrity integrity;
    // sizeOf gives no value for text that is not a size; the size then stays 0 with hasSize false.
    const std::optional<quint64> size =
        PublishedIntegrity::sizeOf(textOf(texts, ReplyElements::Size).trimmed());
    integrity.hasSize = size.has_value();
    integrity.size = size.value_or(0);
    integrity.sha256 = utf8(textOf(texts, ReplyElements::Sha256).trimmed().toLower());
    integrity.signature = utf8(textOf(texts, ReplyElements::Signature).trimmed());
    return integrity;
}
