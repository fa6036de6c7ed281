// Zip and manifest writing through minizip's zip interface.
#include "packagewriter.h"

#include "packagenames.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <sys/stat.h>
#include <zip.h>

namespace {

// "Made by" Unix (3), format version 2.0: readers then take the mode from the high 16 bits of
// the external attributes.
constexpr uLong versionMadeByUnix = (3 << 8) | 20;
constexpr qint64 zip64Threshold = 0xffffffffLL;

zip_fileinfo entryInfo(mode_t permissions)
{
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    info.external_fa = uLong(S_IFREG | permissions) << 16;
    return info;
}

[[nodiscard]] bool openEntry(zipFile archive, const QByteArray &name, mode_t permissions,
                             qint64 size)
{
    const zip_fileinfo info = entryInfo(permissions);
    return zipOpenNewFileInZip4_64(archive, name.constData(), &info, nullptr, 0, nullptr, 0,
                                   nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, versionMadeByUnix,
                                   0, size >= zip64Threshold ? 1 : 0) == ZIP_OK;
}

[[nodiscard]] bool addBytes(zipFile archive, const QByteArray &name, const QByteArray &bytes,
                            QString &error)
{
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
[[nodiscard]] bool addFile(zipFile archive, const PlannedFile &planned, QString &error)
{
    const QString path = QFile::decodeName(planned.source->absolutePath);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!openEntry(archive, planned.entryName, planned.source->permissions, file.size())) {
        error = QStringLiteral("cannot write the entry %1 to the archive")
                    .arg(QString::fromLatin1(planned.entryName));
        return false;
    }
    char buffer[64 * 1024];
    qint64 count;
    while ((count = file.read(buffer, sizeof buffer)) > 0) {
        if (zipWriteInFileInZip(archive, buffer, unsigned(count)) != ZIP_OK) {
            error = QStringLiteral("cannot write the entry %1 to the archive")
                        .arg(QString::fromLatin1(planned.entryName));
            return false;
        }
    }
    if (count < 0) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (zipCloseFileInZip(archive) != ZIP_OK) {
        error = QStringLiteral("cannot write the entry %1 to the archive")
                    .arg(QString::fromLatin1(planned.entryName));
        return false;
    }
    return true;
}

[[nodiscard]] bool writeEntries(zipFile archive, const QByteArray &manifestName,
                                const QByteArray &manifestText, const PackagePlan &plan,
                                QString &error)
{
    if (!addBytes(archive, manifestName, manifestText, error))
        return false;
    for (const PlannedFile &planned : plan.files()) {
        if (planned.source && !addFile(archive, planned, error))
            return false;
    }
    return true;
}

} // namespace

QByteArray PackageWriter::manifest(const PackageIdentity &identity, const PackagePlan &plan)
{
    QByteArray text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("package");
    writer.writeAttribute("project", identity.project);
    writer.writeAttribute("name", identity.name);
    writer.writeAttribute("type", identity.type);
    for (const PlannedFile &planned : plan.files()) {
        FileInstruction instruction = planned.instruction;
        writer.writeEmptyElement("file");
        writer.writeAttribute("path", QString::fromStdString(instruction.getPath()));
        writer.writeAttribute("name", QString::fromStdString(instruction.getFilename()));
        writer.writeAttribute("action", instruction.getType() == FileInstruction::Add
                                            ? QStringLiteral("add")
                                            : QStringLiteral("remove"));
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

bool PackageWriter::write(StagedFile &archive, const QByteArray &manifestName,
                          const QByteArray &manifestText, const PackagePlan &plan, QString &error)
{
    const QByteArray path = QFile::encodeName(archive.temporaryPath());
    zipFile zip = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        error = QStringLiteral("cannot write %1").arg(archive.temporaryPath());
        return false;
    }
    const bool written = writeEntries(zip, manifestName, manifestText, plan, error);
    const bool closed = zipClose(zip, nullptr) == ZIP_OK;
    if (!written)
        return false;
    if (!closed) {
        error = QStringLiteral("cannot finish %1").arg(archive.temporaryPath());
        return false;
    }
    return true;
}
