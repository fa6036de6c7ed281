// The rebuilding of a delta package's files in its work directory.
#include "deltareconstruction.h"

#include "archiveextraction.h"
#include "filedescriptor.h"
#include "filepatch.h"
#include "manifestelements.h"
#include "pathguard.h"
#include "rootdirectory.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isHexDigest(QStringView text)
{
    static const QRegularExpression hex(QRegularExpression::anchoredPattern("[0-9a-fA-F]{64}"));
    return hex.match(text.toString()).hasMatch();
}

// The cleaned path of a manifest's file below directory, or nothing when it leads out of it or
// names the directory itself.
QString relativeBelow(const QString &directory, const QString &relative)
{
    const QString path = PathGuard::join(directory, relative);
    if (!PathGuard::contains(directory, path))
        return QString();
    return PathGuard::relativePath(directory, path);
}

} // namespace

DeltaReconstruction::DeltaReconstruction(int archiveDescriptor, const QString &manifestEntry,
                                         const QString &installRoot, const QString &fromVersion)
    : archiveDescriptor(archiveDescriptor)
    , manifestEntry(manifestEntry)
    , installRoot(installRoot)
    , fromVersion(fromVersion)
{
}

bool DeltaReconstruction::run(const QString &workDir)
{
    error.clear();
    QList<Patch> patches;
    return extract(workDir) && readManifest(workDir, patches) && rebuild(workDir, patches);
}

bool DeltaReconstruction::extract(const QString &workDir)
{
    ArchiveExtraction extraction(QString(), archiveDescriptor, workDir);
    const Outcome extracted = extraction.run();
    files = extraction.extractedFiles();
    if (extracted.succeeded())
        return true;
    if (extracted.file.isEmpty())
        return fail(QStringLiteral("the delta is not a readable zip archive"));
    QString what = extracted.file;
    if (!extracted.reason.isEmpty())
        what += ": " + extracted.reason;
    return fail(QStringLiteral("the delta's entry %1 cannot be extracted").arg(what));
}

// The manifest is read as the installation reads it; here only its version and its patches
// matter, and anything it does not say clearly stops the delta.
bool DeltaReconstruction::readManifest(const QString &workDir, QList<Patch> &patches)
{
    QFile manifest(PathGuard::join(workDir, manifestEntry));
    if (!manifest.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("its manifest %1 cannot be read").arg(manifestEntry));
    bool identified = false;
    QXmlStreamReader reader(&manifest);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.qualifiedName() == QLatin1String(ManifestElements::Package)) {
            if (attributes.value(QLatin1String(ManifestElements::FromAttribute)) != fromVersion)
                return fail(
                    QStringLiteral("its manifest does not apply to version %1").arg(fromVersion));
            identified = true;
        } else if (reader.qualifiedName() == QLatin1String(ManifestElements::File) &&
                   attributes.value(QLatin1String(ManifestElements::ActionAttribute))
                           .compare(QLatin1String(ManifestElements::Patch), Qt::CaseInsensitive) ==
                       0 &&
                   !readPatch(attributes, patches)) {
            return false;
        }
    }
    if (reader.hasError())
        return fail(QStringLiteral("its manifest is not well-formed: line %1: %2")
                        .arg(reader.lineNumber())
                        .arg(reader.errorString()));
    if (!identified)
        return fail(QStringLiteral("its manifest has no package element"));
    return true;
}

bool DeltaReconstruction::readPatch(const QXmlStreamAttributes &attributes, QList<Patch> &patches)
{
    const QString relative = PathGuard::join(
        attributes.value(QLatin1String(ManifestElements::PathAttribute)).toString(),
        attributes.value(QLatin1String(ManifestElements::NameAttribute)).toString());
    Patch patch;
    patch.relative = relativeBelow(QFileInfo(installRoot).absoluteFilePath(), relative);
    const QStringView source = attributes.value(QLatin1String(ManifestElements::SourceAttribute));
    const QStringView target = attributes.value(QLatin1String(ManifestElements::TargetAttribute));
    if (patch.relative.isEmpty())
        return fail(QStringLiteral("it patches %1, which is no file inside the install root")
                        .arg(relative));
    if (!isHexDigest(source) || !isHexDigest(target))
        return fail(QStringLiteral("its patch of %1 has no valid source and target digests")
                        .arg(patch.relative));
    patch.source = source.toLatin1();
    patch.target = target.toLatin1();
    patches.append(patch);
    return true;
}

// Each patch entry is opened and unlinked before its file is made under the same name, so that
// the new file never meets the patch, nor any other entry, by name.
bool DeltaReconstruction::rebuild(const QString &workDir, const QList<Patch> &patches)
{
    RootDirectory root(installRoot);
    if (!patches.isEmpty() && !root.open())
        return fail(
            QStringLiteral("the install root cannot be opened: %1").arg(root.errorString()));
    for (const Patch &patch : patches) {
        const QString path = PathGuard::join(workDir, patch.relative);
        const QByteArray encoded = QFile::encodeName(path);
        FileDescriptor patchFile(::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!patchFile.isOpen() || ::unlink(encoded.constData()) != 0)
            return fail(QStringLiteral("its patch of %1 cannot be read: %2")
                            .arg(patch.relative, qt_error_string(errno)));
        FilePatch filePatch(patch.relative, patch.source, patch.target);
        if (!filePatch.apply(root, patchFile.get(), path))
            return fail(QStringLiteral("%1: %2").arg(patch.relative, filePatch.errorString()));
    }
    return true;
}

bool DeltaReconstruction::fail(const QString &why)
{
    error = why;
    return false;
}
