// Offer elements, written by the stream writer, which escapes every text.
#include "offerelements.h"

#include "replyelements.h"

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// Size and digest are always there: the catalogue refuses a delta without them.
void writeDelta(QXmlStreamWriter &writer, const Update::Delta &delta)
{
    writer.writeStartElement(ReplyElements::Delta);
    writer.writeAttribute(ReplyElements::FromAttribute, text(delta.fromVersion));
    writer.writeTextElement(ReplyElements::Link, text(delta.link));
    writer.writeTextElement(ReplyElements::Size, QString::number(delta.integrity.size));
    writer.writeTextElement(ReplyElements::Sha256, text(delta.integrity.sha256));
    if (!delta.integrity.signature.empty())
        writer.writeTextElement(ReplyElements::Signature, text(delta.integrity.signature));
    writer.writeEndElement();
}

} // namespace

namespace OfferElements {

void write(QXmlStreamWriter &writer, const Update &update)
{
    writer.writeTextElement(ReplyElements::Version, text(update.getVersion()));
    writer.writeTextElement(ReplyElements::Description, text(update.getDescription()));
    writer.writeTextElement(ReplyElements::Copyrights, text(update.getCopyrights()));
    writer.writeTextElement(ReplyElements::Webpage, text(update.getWebpage()));
    writer.writeTextElement(ReplyElements::Email, text(update.getEmail()));
    writer.writeTextElement(ReplyElements::Changelog, text(update.getChangelog()));
    writer.writeTextElement(ReplyElements::Link, text(update.getLink()));
    writer.writeTextElement(ReplyElements::Author, text(update.getAuthor()));
    writer.writeTextElement(ReplyElements::Critical, update.isCritical() ? "true" : "false");
    writer.writeTextElement(ReplyElements::Timestamp, QString::number(update.getTimestamp()));
    // Last, so that they do not disturb older updaters, and only where published.
    if (update.hasSize())
        writer.writeTextElement(ReplyElements::Size, QString::number(update.getSize()));
    if (!update.getSha256().empty())
        writer.writeTextElement(ReplyElements::Sha256, text(update.getSha256()));
    if (!update.getSignature().empty())
        writer.writeTextElement(ReplyElements::Signature, text(update.getSignature()));
    for (const Update::Delta &delta : update.getDeltas())
        writeDelta(writer, delta);
}

// Cut out of a reply written the usual way, so that the bytes are the writer's own.
QByteArray render(const Update &update)
{
    QByteArray reply;
    QXmlStreamWriter writer(&reply);
    writer.setAutoFormatting(true);
    writer.writeStartElement(ReplyElements::Root);
    writer.writeStartElement(ReplyElements::Request);
    write(writer, update);
    writer.writeEndElement();
    writer.writeEndElement();
    const QByteArray open = QByteArray("<") + ReplyElements::Request + '>';
    const qsizetype start = reply.indexOf(open) + open.size();
    const qsizetype end = reply.lastIndexOf(QByteArray("\n    </") + ReplyElements::Request + '>');
    return reply.mid(start, end - start);
}

} // namespace OfferElements
