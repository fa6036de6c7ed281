// Offer elements, written by the stream writer, which escapes every text.
#include "offerelements.h"

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

} // namespace

namespace OfferElements {

void write(QXmlStreamWriter &writer, const Update &update)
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

// Cut out of a reply written the usual way, so that the bytes are the writer's own.
QByteArray render(const Update &update)
{
    QByteArray reply;
    QXmlStreamWriter writer(&reply);
    writer.setAutoFormatting(true);
    writer.writeStartElement("updates");
    writer.writeStartElement("request");
    write(writer, update);
    writer.writeEndElement();
    writer.writeEndElement();
    const qsizetype start = reply.indexOf("<request>") + qsizetype(sizeof "<request>") - 1;
    const qsizetype end = reply.lastIndexOf("\n    </request>");
    return reply.mid(start, end - start);
}

} // namespace OfferElements
