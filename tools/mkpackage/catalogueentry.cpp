// Writing the update server's description file of a package.
#include "catalogueentry.h"

#include "packagelink.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamWriter>

namespace {

// A changelog is read whole into the description file; a much larger file is a wrong one.
constexpr qint64 maxChangelogBytes = 1024 * 1024;

// The characters of XML 1.0; QXmlStreamWriter would write the others into a file that no
// XML reader, the update server's included, accepts.
bool isXmlCharacter(char32_t c)
{
    // Excludes the control characters below U+0020 other than tab, line feed and carriage return,
    // the surrogate halves U+D800 to U+DFFF, and U+FFFE and U+FFFF: U+0009 passes, while U+0001
    // and U+FFFE fail.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

namespace CatalogueEntry {

// The elements come in a fixed order: identity, version and link, then the optional texts, then
// the package's size, digest and optional signature, and the delta last; an empty optional value
// produces no element.
QByteArray text(const PackageIdentity &identity, const QString &version, const QString &link,
                const Texts &texts, const PackageFacts &facts, const Delta *delta)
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
    if (!texts.description.isEmpty())
        writer.writeTextElement("description", texts.description);
    if (!texts.changelog.isEmpty())
        writer.writeTextElement("changelog", texts.changelog);
    writer.writeTextElement("size", QString::number(facts.size));
    writer.writeTextElement("sha256", QString::fromLatin1(facts.sha256));
    if (!facts.signature.isEmpty())
        writer.writeTextElement("signature", QString::fromLatin1(facts.signature));
    // The from attribute is written straight after the start element and before any child, as
    // QXmlStreamWriter can only add attributes to the element it has just opened.
    if (delta) {
        writer.writeStartElement("delta");
        writer.writeAttribute("from", delta->fromVersion);
        writer.writeTextElement("link", delta->link);
        writer.writeTextElement("size", QString::number(delta->facts.size));
        writer.writeTextElement("sha256", QString::fromLatin1(delta->facts.sha256));
        if (!delta->facts.signature.isEmpty())
            writer.writeTextElement("signature", QString::fromLatin1(delta->facts.signature));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

bool readChangelog(const QString &path, QString &changelog, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the changelog %1: %2").arg(path, file.errorString());
        return false;
    }
    // Asking for one byte more than the limit tells an oversized file apart without reading it
    // whole: a file of exactly 1,048,576 bytes passes, while one of 1,048,577 yields 1,048,577
    // bytes and is refused.
    const QByteArray bytes = file.read(maxChangelogBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read the changelog %1: %2").arg(path, file.errorString());
        return false;
    }
    if (bytes.size() > maxChangelogBytes) {
        error = QStringLiteral("the changelog %1 is larger than %2 bytes")
                    .arg(path)
                    .arg(maxChangelogBytes);
        return false;
    }
    // Decoding the whole buffer in one stateless call makes a multi-byte sequence that is cut off
    // at the end of the file an error too, instead of something held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        error = QStringLiteral("the changelog %1 is not UTF-8 text").arg(path);
        return false;
    }
    // Every trailing CR and LF goes, in any mix: "fixes" followed by CR, LF, LF becomes "fixes";
    // line breaks inside the text stay.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    error = textProblem(QStringLiteral("changelog %1").arg(path), text);
    changelog = text;
    return error.isEmpty();
}

// Walks code points rather than UTF-16 units, so a character outside the BMP is judged whole; only
// the first bad character is reported, in at least four lower-case hex digits, e.g. U+0001 or
// U+fffe.
QString textProblem(const QString &what, const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (!isXmlCharacter(c))
            return QStringLiteral("the %1 holds the character U+%2, which an XML file cannot "
                                  "carry")
                .arg(what)
                .arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return {};
}

QString linkProblem(const QString &link, const QString &archiveName)
{
    // Used only in the messages; toPercentEncoding leaves letters, digits and - . _ ~ alone, so
    // core-2.0.zip gives /core-2.0.zip and core 2.0.zip gives /core%202.0.zip.
    const QString encodedPath = '/' + QString::fromLatin1(QUrl::toPercentEncoding(archiveName));
    // Tested before parsing, so the message can show the encoded path; %20 is filled in through %3
    // because QString::arg would take a literal %20 in the pattern for a placeholder.
    if (link.contains(' '))
        return QStringLiteral("the link \"%1\" holds a blank, which a link cannot carry: write "
                              "each blank as %3, so that its path is \"%2\"")
            .arg(link, encodedPath, QStringLiteral("%20"));
    const PackageLink packageLink(link, QUrl::StrictMode);
    const QUrl url = packageLink.url();
    if (!packageLink.isHttpAddress())
        return QStringLiteral("the link \"%1\" must be an http address").arg(link);
    // port() is -1 only when the link names no port, so even an explicit :80 is refused.
    if (url.port() != -1)
        return QStringLiteral("the link \"%1\" names the port %2, which the updater would "
                              "ignore: it fetches every package on its package port, %3. "
                              "Leave the port out")
            .arg(link, QString::number(url.port()), QString::number(VORN_PACKAGE_PORT));
    // The decoded path is compared, so /core%202.0.zip matches the archive core 2.0.zip; a
    // subdirectory as in /pkgs/core-2.0.zip, a query or a fragment each fail.
    if (url.path(QUrl::FullyDecoded) != '/' + archiveName || url.hasQuery() || url.hasFragment())
        return QStringLiteral("the link \"%1\" must have the path \"%2\": the updater looks "
                              "for the manifest under the link's path")
            .arg(link, encodedPath);
    return {};
}

} // namespace CatalogueEntry
