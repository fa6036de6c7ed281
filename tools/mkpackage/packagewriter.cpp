// Zip and manifest writing through minizip's zip interface.
#include "packagewriter.h"

#include "manifestelements.h"
#include "packagenames.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <functional>

#include <sys/stat.h>
#include <zip.h>

namespace {

// "Made by" Unix (3), format version 2.0: readers then take the mode from the high 16 bits of
// the external attributes.
constexpr uLong versionMadeByUnix = (3 << 8) | 20;
// A size at or above 0xffffffff cannot go in the 32-bit zip size fields, so such entries are
// opened with zip64 records.
constexpr qint64 zip64Threshold = 0xffffffffLL;

// What one archive entry is made from.
struct EntrySource
{
    QByteArray name;
    QString path;
    mode_t permissions;
    int method; // Z_DEFLATED, or 0 to store
};

zip_fileinfo entryInfo(mode_t permissions)
{
    // Zero-initialised, so every entry gets the same stamp: midnight, first of January, 1980. That
    // is the earliest DOS date, and it keeps file times out of the archive.
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    // The regular-file type and permissions go in the high 16 bits, where versionMadeByUnix tells
    // readers to look. For example, 0644 becomes 0100644 shifted left by 16.
    info.external_fa = uLong(S_IFREG | permissions) << 16;
    return info;
}

[[nodiscard]] bool openEntry(zipFile archive, const QByteArray &name, mode_t permissions,
                             qint64 size, int method = Z_DEFLATED)
{
    const zip_fileinfo info = entryInfo(permissions);
    // -MAX_WBITS gives the raw deflate stream that zip entries hold; method 0 stores instead. The
    // zip64 choice rests on the size declared here, so it must be known before any data is
    // written.
    return zipOpenNewFileInZip4_64(archive, name.constData(), &info, nullptr, 0, nullptr, 0,
                                   nullptr, method, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, versionMadeByUnix,
                                   0, size >= zip64Threshold ? 1 : 0) == ZIP_OK;
}

[[nodiscard]] bool addBytes(zipFile archive, const QByteArray &name, const QByteArray &bytes,
                            QString &error)
{
    // Used for the manifest, which is always written with mode 0644 and deflated. A failure at
    // opening, writing or closing gives the same message.
    if (!openEntry(archive, name, 0644, bytes.size()) ||
        zipWriteInFileInZip(archive, bytes.constData(), unsigned(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(archive) != ZIP_OK) {
        error = QStringLiteral("cannot write the entry %1 to the archive")
                    .arg(PackageNames::display(name));
        return false;
    }
    return true;
}

// Streams the file through a fixed buffer into a new entry.
[[nodiscard]] bool addFile(zipFile archive, const EntrySource &source, QString &error)
{
    QFile file(source.path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(source.path, file.errorString());
        return false;
    }
    const QString entryError = QStringLiteral("cannot write the entry %1 to the archive")
                                   .arg(PackageNames::display(source.name));
    // The zip64 choice follows file.size() as it is when the entry is opened.
    if (!openEntry(archive, source.name, source.permissions, file.size(), source.method)) {
        error = entryError;
        return false;
    }
    char buffer[64 * 1024];
    qint64 count;
    while ((count = file.read(buffer, sizeof buffer)) > 0) {
        if (zipWriteInFileInZip(archive, buffer, unsigned(count)) != ZIP_OK) {
            error = entryError;
            return false;
        }
    }
    // A read failure is reported against the source file rather than as an archive error.
    if (count < 0) {
        error = QStringLiteral("cannot read %1: %2").arg(source.path, file.errorString());
        return false;
    }
    if (zipCloseFileInZip(archive) != ZIP_OK) {
        error = entryError;
        return false;
    }
    return true;
}

EntrySource wholeFile(const PlannedFile &planned)
{
    // Dereferences source, so only planned additions may be passed; removals carry no archive
    // entry.
    return {planned.entryName, QFile::decodeName(planned.source->absolutePath),
            planned.source->permissions, Z_DEFLATED};
}

// Writes the manifest and then the entries that sources gives, to the staged file; sources
// adds each through its argument and returns false after a failure.
using EntryWriter = std::function<bool(const EntrySource &)>;

[[nodiscard]] bool writeArchive(StagedFile &archive, const QByteArray &manifestName,
                                const QByteArray &manifestText,
                                const std::function<bool(const EntryWriter &)> &sources,
                                QString &error)
{
    const QByteArray path = QFile::encodeName(archive.temporaryPath());
    // APPEND_STATUS_CREATE makes a fresh archive at the staged file's temporary path.
    zipFile zip = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        error = QStringLiteral("cannot write %1").arg(archive.temporaryPath());
        return false;
    }
    // The manifest is always the first entry, and the sources run only once it was written.
    const bool written =
        addBytes(zip, manifestName, manifestText, error) &&
        sources([&](const EntrySource &source) { return addFile(zip, source, error); });
    // The archive is closed even after a failed entry. An entry error is kept in error ahead of
    // any close error.
    const bool closed = zipClose(zip, nullptr) == ZIP_OK;
    if (!written)
        return false;
    if (!closed) {
        error = QStringLiteral("cannot finish %1").arg(archive.temporaryPath());
        return false;
    }
    return true;
}

void startManifest(QXmlStreamWriter &writer, const PackageIdentity &identity)
{
    // Auto formatting adds line breaks and indentation to the manifest text.
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(ManifestElements::Package);
    writer.writeAttribute(ManifestElements::ProjectAttribute, identity.project);
    writer.writeAttribute(ManifestElements::NameAttribute, identity.name);
    writer.writeAttribute(ManifestElements::TypeAttribute, identity.type);
}

void writeFileElement(QXmlStreamWriter &writer, const PlannedFile &planned, const QString &action)
{
    FileInstruction instruction = planned.instruction;
    writer.writeEmptyElement(ManifestElements::File);
    writer.writeAttribute(ManifestElements::PathAttribute,
                          QString::fromStdString(instruction.getPath()));
    writer.writeAttribute(ManifestElements::NameAttribute,
                          QString::fromStdString(instruction.getFilename()));
    writer.writeAttribute(ManifestElements::ActionAttribute, action);
}

} // namespace

QByteArray PackageWriter::manifest(const PackageIdentity &identity, const PackagePlan &plan)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    startManifest(writer, identity);
    // Elements follow the plan's order, removals before additions; a null source selects the
    // remove action.
    for (const PlannedFile &planned : plan.files())
        writeFileElement(writer, planned,
                         planned.source ? QLatin1String(ManifestElements::Add)
                                        : QLatin1String(ManifestElements::Remove));
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

bool PackageWriter::write(StagedFile &archive, const QByteArray &manifestName,
                          const QByteArray &manifestText, const PackagePlan &plan, QString &error)
{
    return writeArchive(
        archive, manifestName, manifestText,
        [&](const EntryWriter &add) {
            for (const PlannedFile &planned : plan.files()) {
                // Removals are skipped because they exist only in the manifest; the first failed
                // entry stops the loop.
                if (planned.source && !add(wholeFile(planned)))
                    return false;
            }
            return true;
        },
        error);
}

QByteArray PackageWriter::deltaManifest(const PackageIdentity &identity, const QString &fromVersion,
                                        const DeltaPlan &plan)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    startManifest(writer, identity);
    // Must come right after startManifest: QXmlStreamWriter attaches attributes only to the
    // element just started, before any child is written.
    writer.writeAttribute(ManifestElements::FromAttribute, fromVersion);
    for (const DeltaFile &file : plan.files()) {
        // Three cases: a removal, a whole-file add, or a patch that names the source and target
        // digests.
        if (!file.planned->source) {
            writeFileElement(writer, *file.planned, QLatin1String(ManifestElements::Remove));
        } else if (!file.isPatched()) {
            writeFileElement(writer, *file.planned, QLatin1String(ManifestElements::Add));
        } else {
            writeFileElement(writer, *file.planned, QLatin1String(ManifestElements::Patch));
            // These attributes attach to the File element that writeFileElement has just written.
            writer.writeAttribute(ManifestElements::SourceAttribute,
                                  QString::fromLatin1(file.digests.source));
            writer.writeAttribute(ManifestElements::TargetAttribute,
                                  QString::fromLatin1(file.digests.target));
        }
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

bool PackageWriter::writeDelta(StagedFile &archive, const QByteArray &manifestName,
                               const QByteArray &manifestText, const DeltaPlan &plan,
                               QString &error)
{
    return writeArchive(
        archive, manifestName, manifestText,
        [&](const EntryWriter &add) {
            for (const DeltaFile &file : plan.files()) {
                const PlannedFile &planned = *file.planned;
                if (!planned.source)
                    continue;
                EntrySource source = wholeFile(planned);
                // A patched file carries its patch under the same entry name and permissions, and
                // it is stored rather than deflated (method 0).
                if (file.isPatched()) {
                    source.path = file.patchPath;
                    source.method = 0;
                }
                if (!add(source))
                    return false;
            }
            return true;
        },
        error);
}
