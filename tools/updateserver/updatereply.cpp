// Writes the reply document; the stream writer escapes every text.
#include "updatereply.h"

#include "versionorder.h"

#include <QXmlStreamWriter>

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

void writeUpdate(QXmlStreamWriter &writer, const Update &update)
{
    writer.writeTextElement("version", text(update.getVersion()));
    writer.writeTextElement("description", text(update.getDescription()));
    writer.writeTextElement("copyrights", text(update.getCopyrights()));
    writer.writeTextElement("webpage", text(update.getWebpage()));
    writer.writeTextElement("email", text(update.getEmail()));
    writer.writeTextElement("changelog", text(update.getChangelog()));
    writer.writeTextElement("link", text(update.getLink()));
    writer.writeTextElement("author", text(update.getAuthor()));
    writer.writeTextElement("critical", update.isCritical() ? "true" : "false");
    writer.writeTextElement("timestamp", QString::number(update.getTimestamp()));
    // Last, so that they do not disturb older updaters, and only where published.
    if (update.hasSize())
        writer.writeTextElement("size", QString::number(update.getSize()));
    if (!update.getSha256().empty())
        writer.writeTextElement("sha256", text(update.getSha256()));
    if (!update.getSignature().empty())
        writer.writeTextElement("signature", text(update.getSignature()));
}

// Writes the answer to one request and returns its summary for the log.
QString writeAnswer(QXmlStreamWriter &writer, const Request &request, const Catalogue &catalogue)
{
    writer.writeStartElement("request");
    writer.writeAttribute("project", echoed(request.getProject()));
    writer.writeAttribute("name", echoed(request.getName()));
    writer.writeAttribute("type", echoed(request.getType()));
    QString summary;
    const Update *update =
        catalogue.newest(request.getProject(), request.getName(), request.getType());
    if (!update) {
        writer.writeEmptyElement("noSuchComponent");
        summary = QStringLiteral("noSuchComponent");
    } else if (VersionOrder::compare(text(update->getVersion()), text(request.getVersion())) <= 0) {
        writer.writeEmptyElement("latest");
        summary = QStringLiteral("latest");
    } else {
        writeUpdate(writer, *update);
        summary = QStringLiteral("update %1").arg(text(update->getVersion()));
    }
    writer.writeEndElement();
    return QStringLiteral("%1/%2/%3 %4 -> %5")
        .arg(text(request.getProject()), text(request.getName()), text(request.getType()),
             text(request.getVersion()), summary);
}

} // namespace

namespace UpdateReply {

QByteArray build(const std::vector<Request> &requests, const Catalogue &catalogue,
                 QStringList &summary)
{
    QByteArray reply;
    QXmlStreamWriter writer(&reply);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("updates");
    for (const Request &request : requests)
        summary << writeAnswer(writer, request, catalogue);
    writer.writeEndElement();
    writer.writeEndDocument();
    return reply;
}

} // namespace UpdateReply
