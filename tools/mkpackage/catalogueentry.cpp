// Writing the update server's description file of a package.
#include "catalogueentry.h"

#include <QUrl>
#include <QXmlStreamWriter>

namespace CatalogueEntry {

QByteArray text(const PackageIdentity &identity, const QString &version, const QString &link,
                const PackageFacts &facts)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("update");
    writer.writeTextElement("project", identity.project);
    writer.writeTextElement("name", identity.name);
    writer.writeTextElement("type", identity.type);
    writer.writeTextElement("version", version);
    writer.writeTextElement("link", link);
    writer.writeTextElement("size", QString::number(facts.size));
    writer.writeTextElement("sha256", QString::fromLatin1(facts.sha256));
    if (!facts.signature.isEmpty())
        writer.writeTextElement("signature", QString::fromLatin1(facts.signature));
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

QString linkProblem(const QString &link, const QString &archiveName)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return QStringLiteral("the link \"%1\" must be an http address").arg(link);
    if (url.path(QUrl::FullyDecoded) != '/' + archiveName || url.hasQuery() || url.hasFragment())
        return QStringLiteral("the link \"%1\" must have the path \"/%2\": the updater looks "
                              "for the manifest under the link's path")
            .arg(link, archiveName);
    return {};
}

} // namespace CatalogueEntry
