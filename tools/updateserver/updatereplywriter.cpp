// Writes the reply document, byte for byte as the stream writer does.
#include "updatereplywriter.h"

#include "offerelements.h"
#include "replyelements.h"
#include "serverlog.h"
#include "versionorder.h"

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

bool allowedInXml(char16_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c != 0xfffe && c != 0xffff);
}

// A client may send characters that no XML document can hold; they are only echoed back in
// answers about unknown components, so the replacement character stands in for them.
QString echoed(const std::string &value)
{
    QString result = text(value);
    for (QChar &c : result) {
        if (!allowedInXml(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return result;
}

// Printable ASCII that the stream writer copies into an attribute value as it stands.
bool isPlain(const std::string &value)
{
    for (const char c : value) {
        if (c < 0x20 || c > 0x7e || c == '<' || c == '>' || c == '&' || c == '"')
            return false;
    }
    return true;
}

bool isPlain(const Request &request)
{
    return isPlain(request.getProject()) && isPlain(request.getName()) &&
           isPlain(request.getType());
}

// The stream writer's own bytes around the elements, with auto-formatting, put together once.
const QByteArray documentStart =
    QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + ReplyElements::Root + '>';
const QByteArray documentEnd = QByteArray("\n</") + ReplyElements::Root + ">\n";
const QByteArray latestElement = QByteArray("\n        <") + ReplyElements::Latest + "/>";
const QByteArray noSuchComponentElement =
    QByteArray("\n        <") + ReplyElements::NoSuchComponent + "/>";
const QByteArray requestStart =
    QByteArray("\n    <") + ReplyElements::Request + ' ' + ReplyElements::ProjectAttribute + "=\"";
const QByteArray nameStart = QByteArray("\" ") + ReplyElements::NameAttribute + "=\"";
const QByteArray typeStart = QByteArray("\" ") + ReplyElements::TypeAttribute + "=\"";
const QByteArray requestEnd = QByteArray("\n    </") + ReplyElements::Request + '>';

} // namespace

UpdateReplyWriter::UpdateReplyWriter(std::vector<Request> requests,
                                     std::shared_ptr<const Catalogue> catalogue,
                                     const ReplySigner *signer, const QByteArray &query)
    : catalogue(std::move(catalogue))
    , device(&output)
    , writer(&device)
{
    entries.reserve(requests.size());
    for (Request &request : requests) {
        const Catalogue::Offer *offer =
            this->catalogue->newest(request.getProject(), request.getName(), request.getType());
        Answer answer = Answer::NoSuchComponent;
        // Most updaters ask about the newest version, which needs no comparing.
        if (offer && offer->update->getVersion() == request.getVersion())
            answer = Answer::Latest;
        else if (offer)
            answer = VersionOrder::compare(text(offer->update->getVersion()),
                                           text(request.getVersion())) > 0
                         ? Answer::Offer
                         : Answer::Latest;
        plain = plain && isPlain(request);
        entries.push_back({std::move(request), answer, offer});
    }
    if (signer) {
        std::vector<const Update *> offers;
        for (const Entry &entry : entries) {
            if (entry.answer == Answer::Offer)
                offers.push_back(entry.offer->update);
        }
        signature = signer->sign(query, offers);
    }
    // An empty reply is "<updates/>": the writer's to write.
    plain = plain && !entries.empty();
    if (plain) {
        output = documentStart;
        return;
    }
    device.open(QIODevice::WriteOnly);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(ReplyElements::Root);
}

QByteArray UpdateReplyWriter::summary() const
{
    QByteArray line;
    line.reserve(qsizetype(entries.size()) * 64);
    for (const Entry &entry : entries) {
        const Request &request = entry.request;
        if (!line.isEmpty())
            line += "; ";
        line.append(ServerLog::printable(request.getProject()))
            .append('/')
            .append(ServerLog::printable(request.getName()))
            .append('/')
            .append(ServerLog::printable(request.getType()))
            .append(' ')
            .append(ServerLog::printable(request.getVersion()))
            .append(" -> ");
        if (entry.answer == Answer::NoSuchComponent)
            line += "noSuchComponent";
        else if (entry.answer == Answer::Latest)
            line += "latest";
        else
            line += "update " + ServerLog::printable(entry.offer->update->getVersion());
    }
    return line;
}

void UpdateReplyWriter::copyEntry(const Entry &entry)
{
    const Request &request = entry.request;
    output += requestStart;
    output += request.getProject();
    output += nameStart;
    output += request.getName();
    output += typeStart;
    output += request.getType();
    output += "\">";
    if (entry.answer == Answer::NoSuchComponent)
        output += noSuchComponentElement;
    else if (entry.answer == Answer::Latest)
        output += latestElement;
    else
        output += entry.offer->elements;
    output += requestEnd;
}

void UpdateReplyWriter::writeEntry(const Entry &entry)
{
    writer.writeStartElement(ReplyElements::Request);
    writer.writeAttribute(ReplyElements::ProjectAttribute, echoed(entry.request.getProject()));
    writer.writeAttribute(ReplyElements::NameAttribute, echoed(entry.request.getName()));
    writer.writeAttribute(ReplyElements::TypeAttribute, echoed(entry.request.getType()));
    if (entry.answer == Answer::NoSuchComponent)
        writer.writeEmptyElement(ReplyElements::NoSuchComponent);
    else if (entry.answer == Answer::Latest)
        writer.writeEmptyElement(ReplyElements::Latest);
    else
        OfferElements::write(writer, *entry.offer->update);
    writer.writeEndElement();
}

void UpdateReplyWriter::finishDocument()
{
    finished = true;
    writeSignature();
    if (plain) {
        output += documentEnd;
        return;
    }
    writer.writeEndElement();
    writer.writeEndDocument();
}

// The values are base64, hexadecimal and decimal texts, which need no escaping.
void UpdateReplyWriter::writeSignature()
{
    if (!signature)
        return;
    const std::pair<const char *, const QByteArray *> attributes[] = {
        {ReplyElements::KeyAttribute, &signature->key},
        {ReplyElements::QueryAttribute, &signature->query},
        {ReplyElements::IssuedAttribute, &signature->issued},
        {ReplyElements::ExpiresAttribute, &signature->expires},
    };
    if (!plain) {
        writer.writeStartElement(ReplyElements::ReplySignature);
        for (const auto &[name, value] : attributes)
            writer.writeAttribute(name, QString::fromLatin1(*value));
        writer.writeCharacters(QString::fromLatin1(signature->signature));
        writer.writeEndElement();
        return;
    }
    output += QByteArray("\n    <") + ReplyElements::ReplySignature;
    for (const auto &[name, value] : attributes)
        output += QByteArray(" ") + name + "=\"" + *value + '"';
    output += '>' + signature->signature + "</" + ReplyElements::ReplySignature + '>';
}

QByteArray UpdateReplyWriter::next(qsizetype minimum)
{
    while (!finished && output.size() < minimum) {
        if (written == entries.size())
            finishDocument();
        else if (plain)
            copyEntry(entries[written++]);
        else
            writeEntry(entries[written++]);
    }
    QByteArray part = std::exchange(output, QByteArray());
    // The writer goes on where it stopped, at the start of the emptied buffer.
    if (!plain)
        device.seek(0);
    return part;
}
