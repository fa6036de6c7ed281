// Writes the reply document; the stream writer escapes every text.
#include "updatereply.h"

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

} // namespace

UpdateReply::UpdateReply(std::vector<Request> requests, std::shared_ptr<const Catalogue> catalogue)
    : catalogue(std::move(catalogue))
    , device(&output)
    , writer(&device)
{
    entries.reserve(requests.size());
    for (Request &request : requests) {
        const Update *update =
            this->catalogue->newest(request.getProject(), request.getName(), request.getType());
        Answer answer = Answer::NoSuchComponent;
        if (update)
            answer =
                VersionOrder::compare(text(update->getVersion()), text(request.getVersion())) > 0
                    ? Answer::Offer
                    : Answer::Latest;
        entries.push_back({std::move(request), answer, update});
    }
    device.open(QIODevice::WriteOnly);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("updates");
}

QStringList UpdateReply::summary() const
{
    QStringList lines;
    for (const Entry &entry : entries) {
        const Request &request = entry.request;
        QString answer = QStringLiteral("noSuchComponent");
        if (entry.answer == Answer::Latest)
            answer = QStringLiteral("latest");
        else if (entry.answer == Answer::Offer)
            answer = QStringLiteral("update %1").arg(text(entry.update->getVersion()));
        lines << QStringLiteral("%1/%2/%3 %4 -> %5")
                     .arg(text(request.getProject()), text(request.getName()),
                          text(request.getType()), text(request.getVersion()), answer);
    }
    return lines;
}

void UpdateReply::writeEntry(const Entry &entry)
{
    writer.writeStartElement("request");
    writer.writeAttribute("project", echoed(entry.request.getProject()));
    writer.writeAttribute("name", echoed(entry.request.getName()));
    writer.writeAttribute("type", echoed(entry.request.getType()));
    if (entry.answer == Answer::NoSuchComponent)
        writer.writeEmptyElement("noSuchComponent");
    else if (entry.answer == Answer::Latest)
        writer.writeEmptyElement("latest");
    else
        writeUpdate(writer, *entry.update);
    writer.writeEndElement();
}

QByteArray UpdateReply::next(qsizetype minimum)
{
    while (!finished && output.size() < minimum) {
        if (written < entries.size()) {
            writeEntry(entries[written++]);
            continue;
        }
        writer.writeEndElement();
        writer.writeEndDocument();
        finished = true;
    }
    // The writer goes on where it stopped, at the start of the emptied buffer.
    QByteArray part = std::exchange(output, QByteArray());
    device.seek(0);
    return part;
}
