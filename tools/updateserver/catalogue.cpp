// Loading and lookup of the update catalogue.
#include "catalogue.h"

#include "cataloguedigest.h"
#include "offerelements.h"
#include "packagelink.h"
#include "pathguard.h"
#include "publishedintegrity.h"
#include "replyelements.h"
#include "versionorder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// A required field must be present and non-empty after trimming. An optional field may be left out
// and then reads as empty, because the code looks fields up with the map's operator[].
const QStringList requiredFields = {"project", "name", "type", "version", "link"};
const QStringList optionalFields = {"description", "copyrights", "author",   "webpage",
                                    "email",       "changelog",  "critical", "timestamp",
                                    "size",        "sha256",     "signature"};
// These are the children a delta element may contain. Which of them must be given is decided
// later, in parseDelta.
const QStringList deltaFields = {"link", "size", "sha256", "signature"};

// A "delta" element as written: its from attribute (null when missing) and its child elements.
struct DeltaFields
{
    // This is kept apart from from because a missing attribute's value is also empty, and the two
    // cases get different messages.
    bool hasFrom = false;
    QString from;
    std::map<QString, QString> fields;
};

// Reads the child elements of an element, each a text named in allowed and given once, into
// fields; fails on anything else.
bool readTextElement(QXmlStreamReader &reader, const QStringList &allowed,
                     std::map<QString, QString> &fields, QString &problem)
{
    // Names are matched case-sensitively. readElementText consumes the element up to its end tag,
    // and any reader error it raises is reported by the hasError check in readFields.
    const QString field = reader.name().toString();
    if (!allowed.contains(field)) {
        problem = QStringLiteral("unknown element \"%1\"").arg(field);
        return false;
    }
    // A repeated element is refused rather than letting the last one win.
    if (fields.count(field)) {
        problem = QStringLiteral("element \"%1\" given twice").arg(field);
        return false;
    }
    fields[field] = reader.readElementText();
    return true;
}

bool readDelta(QXmlStreamReader &reader, std::vector<DeltaFields> &deltas, QString &problem)
{
    DeltaFields delta;
    delta.hasFrom = reader.attributes().hasAttribute(ReplyElements::FromAttribute);
    delta.from = reader.attributes().value(ReplyElements::FromAttribute).toString();
    // The loop ends at the delta's end tag, or on a reader error, which readFields then reports
    // with its line number.
    while (reader.readNextStartElement()) {
        if (!readTextElement(reader, deltaFields, delta.fields, problem)) {
            problem = QStringLiteral("in a delta: ") + problem;
            return false;
        }
    }
    deltas.push_back(std::move(delta));
    return true;
}

// Reads the child elements of the root "update" element into fields and deltas; fails on
// anything else.
bool readFields(QXmlStreamReader &reader, std::map<QString, QString> &fields,
                std::vector<DeltaFields> &deltas, QString &problem)
{
    // An empty or malformed document fails here with the reader's own error, not with the
    // root-name message.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("update")) {
        problem = reader.hasError() ? reader.errorString()
                                    : QStringLiteral("the root element must be \"update\"");
        return false;
    }
    static const QStringList updateFields = requiredFields + optionalFields;
    while (reader.readNextStartElement()) {
        // Delta elements may repeat. Every other name goes through readTextElement, which refuses
        // duplicates, and "delta" is not one of updateFields.
        const bool read = reader.name() == QLatin1String(ReplyElements::Delta)
                              ? readDelta(reader, deltas, problem)
                              : readTextElement(reader, updateFields, fields, problem);
        if (!read)
            return false;
    }
    // readNextStartElement also returns false on a parse error, so this tells a proper end of the
    // root element from a broken document.
    if (reader.hasError()) {
        problem = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
        return false;
    }
    return true;
}

// The link is parsed in strict mode. It must be an http address whose archive name passes
// isArchiveName. A folder in its path is only a warning, naming the manifest entry the updater
// will look for.
bool checkLink(const QString &link, QString &problem, QStringList &warnings)
{
    const PackageLink packageLink(link, QUrl::StrictMode);
    if (!packageLink.isHttpAddress() || !PackageLink::isArchiveName(packageLink.archiveName())) {
        problem =
            QStringLiteral("the link \"%1\" must be an http address of a .zip archive").arg(link);
        return false;
    }
    if (packageLink.archiveName().contains('/'))
        warnings << QStringLiteral("the link \"%1\" has a folder in its path: the updater then "
                                   "looks for the manifest under %2 inside the archive")
                        .arg(link, packageLink.manifestEntry());
    return true;
}

bool parseFlags(std::map<QString, QString> &fields, bool &critical, unsigned int &timestamp,
                QString &problem)
{
    // A missing element reads as empty and counts as false. Only the exact lower-case words are
    // accepted after trimming, so "True" is refused.
    const QString criticalText = fields["critical"].trimmed();
    if (criticalText != QLatin1String("true") && criticalText != QLatin1String("false") &&
        !criticalText.isEmpty()) {
        problem = QStringLiteral("critical must be true or false, not \"%1\"").arg(criticalText);
        return false;
    }
    critical = criticalText == QLatin1String("true");
    const QString timestampText = fields["timestamp"].trimmed();
    bool ok = true;
    // A missing timestamp is 0. Otherwise it is parsed as decimal, so "-1" and "4294967296" (2^32)
    // both fail with ok false.
    timestamp = timestampText.isEmpty() ? 0 : timestampText.toUInt(&ok, 10);
    if (!ok) {
        problem = QStringLiteral("timestamp must be a decimal number below 2^32, not \"%1\"")
                      .arg(timestampText);
        return false;
    }
    return true;
}

bool parseSize(const QString &text, Update::Integrity &integrity, QString &problem)
{
    // Empty text succeeds and leaves integrity untouched.
    if (text.isEmpty())
        return true;
    const std::optional<quint64> size = PublishedIntegrity::sizeOf(text);
    integrity.hasSize = size.has_value();
    integrity.size = size.value_or(0);
    if (!integrity.hasSize)
        problem = QStringLiteral("size must be a decimal number of bytes below 2^64, not \"%1\"")
                      .arg(text);
    return integrity.hasSize;
}

// The package's size, digest and signature, each optional, in the form the updater reads: a
// malformed one would make every updater refuse the package, so it is refused here first.
bool parseIntegrity(std::map<QString, QString> &fields, Update::Integrity &integrity,
                    QString &problem)
{
    const QString sha256 = fields["sha256"].trimmed();
    const QString signature = fields["signature"].trimmed();
    if (!parseSize(fields["size"].trimmed(), integrity, problem))
        return false;
    if (!sha256.isEmpty() && !PublishedIntegrity::isSha256(sha256)) {
        problem = QStringLiteral("sha256 must be 64 hexadecimal digits, not \"%1\"").arg(sha256);
        return false;
    }
    if (!signature.isEmpty() && !PublishedIntegrity::isSignature(signature)) {
        problem = QStringLiteral("signature must be the base64 text of a 64-byte Ed25519 "
                                 "signature, not \"%1\"")
                      .arg(signature);
        return false;
    }
    // The signature is checked for form before it is checked for company, so a malformed signature
    // is reported as such even when size or sha256 is missing.
    if (!signature.isEmpty() && (!integrity.hasSize || sha256.isEmpty())) {
        problem = QStringLiteral("a signature covers the size and the sha256, so both must be "
                                 "given with it");
        return false;
    }
    // The digest is stored in lower case, whatever case the accepted text used.
    integrity.sha256 = sha256.toLower().toStdString();
    integrity.signature = signature.toStdString();
    return true;
}

// Why from cannot name the version a delta applies to, or an empty text. The updater compares
// it with its installed version byte by byte, so it must be such a version: printable ASCII
// without blanks around it; and it picks the one delta from its version.
QString fromProblem(const DeltaFields &delta, const QString &version,
                    const std::vector<Update::Delta> &earlier)
{
    const QString &from = delta.from;
    // The checks run in this order so that front() and back() are reached only on a non-empty
    // string. An empty result means the from attribute is acceptable.
    if (!delta.hasFrom)
        return QStringLiteral("a delta needs the attribute \"from\"");
    if (from.isEmpty())
        return QStringLiteral("a delta's \"from\" must not be empty");
    // Printable means 0x20 to 0x7e. For example, "1.2\t" is refused as unprintable, and "1.2 " is
    // refused for its trailing blank.
    const bool printable = std::all_of(from.cbegin(), from.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f;
    });
    if (!printable || from.front() == ' ' || from.back() == ' ')
        return QStringLiteral("a delta's \"from\" must be printable ASCII without blanks "
                              "around it, not \"%1\"")
            .arg(from);
    // Both this test and the duplicate test compare exact strings, so "1.0" and "1.00" count as
    // different versions here.
    if (from == version)
        return QStringLiteral("a delta from \"%1\" applies to the update's own version").arg(from);
    const bool listed = std::any_of(earlier.cbegin(), earlier.cend(), [&](const auto &other) {
        return other.fromVersion == from.toStdString();
    });
    if (listed)
        return QStringLiteral("two deltas from \"%1\"").arg(from);
    return {};
}

// One delta's link, following the package's rules, and its size and digest, which it must
// state: the updater patches only what it has checked.
bool parseDelta(DeltaFields &written, Update::Delta &parsed, QString &problem,
                QStringList &warnings)
{
    // A delta's link is required, even though the shared deltaFields list treats every child
    // alike.
    const QString link = written.fields["link"].trimmed();
    if (link.isEmpty()) {
        problem = QStringLiteral("the element \"link\" is missing or empty");
        return false;
    }
    if (!checkLink(link, problem, warnings) ||
        !parseIntegrity(written.fields, parsed.integrity, problem))
        return false;
    // A signature stays optional for a delta, but without size and sha256 the updater could not
    // check the patch.
    if (!parsed.integrity.hasSize || parsed.integrity.sha256.empty()) {
        problem = QStringLiteral("size and sha256 must be given: the updater patches only what "
                                 "it can check");
        return false;
    }
    parsed.fromVersion = written.from.toStdString();
    parsed.link = link.toStdString();
    return true;
}

bool parseDeltas(std::vector<DeltaFields> &written, const QString &version,
                 std::vector<Update::Delta> &deltas, QString &problem, QStringList &warnings)
{
    // Each delta is checked against the ones accepted before it. Of two deltas with the same from,
    // the second is the one reported, and the whole description fails.
    for (DeltaFields &delta : written) {
        // problem is overwritten on every pass and ends up empty when all deltas are accepted.
        problem = fromProblem(delta, version, deltas);
        if (!problem.isEmpty())
            return false;
        Update::Delta parsed;
        if (!parseDelta(delta, parsed, problem, warnings)) {
            problem = QStringLiteral("delta from \"%1\": %2").arg(delta.from, problem);
            return false;
        }
        deltas.push_back(std::move(parsed));
    }
    return true;
}

int compareVersions(const Update &a, const Update &b)
{
    // Versions compare by VersionOrder, not as strings. Equality here is what counts as publishing
    // the same version.
    return VersionOrder::compare(QString::fromStdString(a.getVersion()),
                                 QString::fromStdString(b.getVersion()));
}

QString describe(const Update &update)
{
    // For example, project "p", name "n" and type "t" give "p/n/t".
    return QString::fromStdString(update.getProject() + '/' + update.getName() + '/' +
                                  update.getType());
}

} // namespace

QStringList Catalogue::descriptionNames(const QDir &dir)
{
    // Hidden admits dot-names that match the pattern, and Files leaves out subdirectories. Sorting
    // by name fixes the order, so the load and the digest do not depend on how the directory lists
    // its entries.
    return dir.entryList({descriptionPattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

bool Catalogue::readFile(const QString &path, QByteArray &content, QString &problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
        return false;
    }
    // Reading one byte past the limit tells a file of exactly maxDescriptionBytes, which is
    // accepted, from a larger one, without reading all of the larger file. For example, a file of
    // 4194305 bytes is refused.
    content = file.read(maxDescriptionBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        problem = file.errorString();
        return false;
    }
    if (content.size() <= maxDescriptionBytes)
        return true;
    // Shifting right by 20 gives whole MiB: 4194304 >> 20 = 4.
    problem = QStringLiteral("larger than %1 MiB").arg(maxDescriptionBytes >> 20);
    return false;
}

bool Catalogue::readDescription(const QString &path, std::vector<Update> &into, QString &problem,
                                QStringList &warnings)
{
    QByteArray content;
    // This follows the same parsing path as load, but without the digest or the check for two
    // files publishing the same version.
    return readFile(path, content, problem) && parseDescription(content, into, problem, warnings);
}

bool Catalogue::parseDescription(const QByteArray &content, std::vector<Update> &into,
                                 QString &problem, QStringList &warnings)
{
    QXmlStreamReader reader(content);
    std::map<QString, QString> fields;
    std::vector<DeltaFields> writtenDeltas;
    // into receives exactly one Update, and only at the end. On every failure it is left
    // unchanged.
    if (!readFields(reader, fields, writtenDeltas, problem))
        return false;
    for (const QString &field : requiredFields) {
        // Trimmed values are written back, so the Update gets trimmed required fields. Optional
        // texts such as description are passed on as written.
        fields[field] = fields[field].trimmed();
        if (fields[field].isEmpty()) {
            problem = QStringLiteral("the element \"%1\" is missing or empty").arg(field);
            return false;
        }
    }
    bool critical = false;
    unsigned int timestamp = 0;
    Update::Integrity integrity;
    std::vector<Update::Delta> deltas;
    // The first failing step's problem stands. The main link's warnings come before those of the
    // deltas.
    if (!checkLink(fields["link"], problem, warnings) ||
        !parseFlags(fields, critical, timestamp, problem) ||
        !parseIntegrity(fields, integrity, problem) ||
        !parseDeltas(writtenDeltas, fields["version"], deltas, problem, warnings))
        return false;
    // Each field is looked up with operator[], so a missing optional field becomes an empty
    // string.
    const auto text = [&](const char *field) {
        return fields[field].toStdString();
    };
    into.emplace_back(text("project"), text("name"), text("type"), text("version"),
                      text("description"), text("copyrights"), text("author"), text("webpage"),
                      text("email"), text("changelog"), text("link"), critical, timestamp,
                      integrity);
    into.back().setDeltas(deltas);
    return true;
}

bool Catalogue::load(const QString &directory, QStringList &problems, QStringList &warnings)
{
    const QDir dir(directory);
    if (!dir.exists()) {
        problems << QStringLiteral("%1: no such directory").arg(directory);
        return false;
    }
    std::vector<Update> loaded;
    std::vector<QString> sources;
    CatalogueDigest digest;
    // Every file counts towards the digest whether or not it can be read, in the order
    // descriptionNames gives.
    for (const QString &name : descriptionNames(dir)) {
        const QString path = PathGuard::join(directory, name);
        QByteArray content;
        QString problem;
        QStringList fileWarnings;
        if (!readFile(path, content, problem)) {
            digest.addUnreadable(name, problem);
        } else {
            digest.addFile(name, content);
        }
        // An empty problem means readFile succeeded. The loop carries on after a failure, so a
        // single load reports every bad file, and a failing file's warnings are still passed on.
        if (problem.isEmpty() && parseDescription(content, loaded, problem, fileWarnings))
            sources.push_back(path);
        else
            problems << QStringLiteral("%1: %2").arg(path, problem);
        for (const QString &warning : fileWarnings)
            warnings << QStringLiteral("%1: %2").arg(path, warning);
    }

    // newest maps each project/name/type to the index of its highest version.
    std::map<Key, std::size_t> newest;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const Update &update = loaded[i];
        const Key key{update.getProject(), update.getName(), update.getType()};
        // Every earlier update is compared with this one, so each pair with the same component and
        // an equal version is reported once, naming the earlier file first.
        for (std::size_t j = 0; j < i; ++j) {
            if (Key{loaded[j].getProject(), loaded[j].getName(), loaded[j].getType()} == key &&
                compareVersions(loaded[j], update) == 0)
                problems << QStringLiteral("%1 and %2 publish the same version of %3")
                                .arg(sources[j], sources[i], describe(update));
        }
        const auto found = newest.find(key);
        // On a tie the first update stays, but a tie is already a problem, so such a load fails
        // anyway.
        if (found == newest.end() || compareVersions(update, loaded[found->second]) > 0)
            newest[key] = i;
    }
    // The members are assigned only below, so any problem, including an unreadable file, leaves
    // the previous catalogue serving as it was.
    if (!problems.isEmpty())
        return false;
    // The updates are moved in before the offers are built, so each Offer points into the member
    // vector. Nothing reallocates that vector afterwards, and moving a Catalogue moves its buffer,
    // so the pointers stay valid.
    updates = std::move(loaded);
    contentDigest = digest.hex();
    // The offers are rebuilt from scratch, so a component whose files were removed is no longer
    // offered.
    offers.clear();
    for (const auto &[key, index] : newest)
        offers[key] = Offer{&updates[index], OfferElements::render(updates[index])};
    return true;
}

QString Catalogue::summary() const
{
    // For example, a size of 1 gives "1 update, sha256 …" and a size of 2 gives "2 updates, sha256
    // …".
    return QStringLiteral("%1 update%2, sha256 %3")
        .arg(size())
        .arg(size() == 1 ? "" : "s")
        .arg(QString::fromLatin1(contentDigest));
}

const Catalogue::Offer *Catalogue::newest(const std::string &project, const std::string &name,
                                          const std::string &type) const
{
    // All three parts must match exactly. The returned pointer is valid only until the next
    // successful load replaces the offers.
    const auto found = offers.find(Key{project, name, type});
    return found == offers.end() ? nullptr : &found->second;
}
