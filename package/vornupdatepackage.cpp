// Installs one downloaded update package with backups that make it undoable.
#include "vornupdatepackage.h"

#include "archivereader.h"
#include "filecopy.h"
#include "pathguard.h"
#include "recordtext.h"
#include "update.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

constexpr int ExtractBufferSize = 4096;

// The read, write and execute flags for owner, group and others. The "user" flags describe the
// running process's access, and handing them back to setPermissions would grant the owner
// rights that the source never gave.
constexpr QFile::Permissions ModeFlags = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

} // namespace

VornUpdatePackage::VornUpdatePackage(const Update &update, const InstallRoots &roots)
    : update(&update)
    , link(update.getLink())
    , name(RecordText::of(update.getName()))
{
    refusal = checkRoot(RecordText::of(update.getType()), roots);
    if (refusal.kind == Outcome::NoAppRoot)
        return;
    rootPermissions = QFileInfo(installRoot).permissions();
}

// Chooses the install root by type. An "app" package needs the messenger's program "vorn" in
// its root, so that a wrong "-root" cannot scatter files into an unrelated directory.
Outcome VornUpdatePackage::checkRoot(const QString &type, const InstallRoots &roots)
{
    if (!PathGuard::isComponentName(name) || (type != "app" && type != "plugin"))
        return Outcome::failure(Outcome::UnknownPackage);
    if (type == "plugin") {
        installRoot = roots.plugin;
        return Outcome();
    }
    installRoot = roots.app;
    if (installRoot.isEmpty() || !QFileInfo::exists(PathGuard::join(installRoot, "vorn")))
        return Outcome::failure(Outcome::NoAppRoot);
    return Outcome();
}

Outcome VornUpdatePackage::install(const QString &downloadDir, QStringList &extractLog)
{
    if (!refusal.succeeded())
        return refusal;
    const QString workDir = PathGuard::join(downloadDir, name);
    unwindDir = PathGuard::join(workDir, "unwind");
    // A directory that cannot be created shows up as the first file that cannot be created.
    QDir().mkpath(workDir);
    QDir().mkpath(unwindDir);

    if (!linkStaysInside(downloadDir, workDir))
        return Outcome::failure(Outcome::ArchiveUnopenable);
    ArchiveReader archive(link.archivePath(downloadDir), verifiedArchive);
    if (!archive.isOpen())
        return Outcome::failure(Outcome::ArchiveUnopenable);
    const Outcome extracted = extractEntries(archive, workDir, extractLog);
    archive.close();
    if (!extracted.succeeded())
        return extracted;
    return runManifest(workDir);
}

// A link such as "http://host/../x.zip" would read the archive and its manifest from outside
// the download and work directories.
bool VornUpdatePackage::linkStaysInside(const QString &downloadDir, const QString &workDir) const
{
    const QString absoluteDownloadDir = QFileInfo(downloadDir).absoluteFilePath();
    const QString absoluteWorkDir = QFileInfo(workDir).absoluteFilePath();
    return PathGuard::contains(absoluteDownloadDir, link.archivePath(absoluteDownloadDir)) &&
           PathGuard::contains(absoluteWorkDir,
                               PathGuard::join(absoluteWorkDir, link.manifestEntry()));
}

// Extracts every entry in archive order into workDir. What was extracted before a failure
// stays.
Outcome VornUpdatePackage::extractEntries(ArchiveReader &archive, const QString &workDir,
                                          QStringList &extractLog) const
{
    for (;;) {
        const ArchiveReader::Entry entry = archive.currentEntry();
        if (!entry.readable)
            return Outcome::failure(Outcome::ArchiveUnreadable);
        if (entry.nameTooLong || !PathGuard::staysInside(entry.name))
            return Outcome::failure(Outcome::EntryUnextractable, entry.name);
        const QString outputPath = PathGuard::join(workDir, entry.name);
        if (entry.name.endsWith('/')) {
            if (!QFileInfo(outputPath).isDir())
                QDir().mkpath(outputPath);
        } else {
            const Outcome extracted = extractFile(archive, workDir, entry.name, extractLog);
            if (!extracted.succeeded())
                return extracted;
        }
        switch (archive.goToNext()) {
        case ArchiveReader::Next::Entry:
            continue;
        case ArchiveReader::Next::End:
            return Outcome();
        case ArchiveReader::Next::Broken:
            return Outcome::failure(Outcome::ArchiveUnreadable);
        }
    }
}

// Streams the current entry through a fixed buffer into the work directory. A damaged entry
// leaves the partly written file behind.
Outcome VornUpdatePackage::extractFile(ArchiveReader &archive, const QString &workDir,
                                       const QString &entryName, QStringList &extractLog) const
{
    const QString outputPath = PathGuard::join(workDir, entryName);
    if (entryName.contains('/'))
        QDir().mkpath(QFileInfo(outputPath).absolutePath());
    QFile output(outputPath);
    const auto cannotCreate = [&] {
        Outcome outcome = Outcome::failure(Outcome::FileUncreatable, entryName);
        outcome.reason = output.errorString();
        return outcome;
    };
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cannotCreate();
    if (!archive.openEntry())
        return Outcome::failure(Outcome::EntryUnextractable, entryName);

    char buffer[ExtractBufferSize];
    for (;;) {
        const int count = archive.readEntry(buffer, ExtractBufferSize);
        if (count == 0)
            break;
        if (count < 0) {
            (void)archive.closeEntry();
            return Outcome::failure(Outcome::ArchiveUnreadable, entryName);
        }
        if (output.write(buffer, count) != count) {
            (void)archive.closeEntry();
            return cannotCreate();
        }
    }
    if (!output.flush()) {
        (void)archive.closeEntry();
        return cannotCreate();
    }
    // Data that does not match its checksum is as damaged as data that does not inflate.
    if (!archive.closeEntry())
        return Outcome::failure(Outcome::ArchiveUnreadable, entryName);
    if (entryName != name + ".xml")
        extractLog.append(" - " + entryName);
    return Outcome();
}

// Reads the manifest and runs its "package" checks and "file" instructions in document order.
// A missing or unreadable manifest fails the package; an XML error ends the pass as if the
// document ended there. Returns the first check or instruction that fails; the instructions
// before it stay done.
Outcome VornUpdatePackage::runManifest(const QString &workDir)
{
    QFile manifest(PathGuard::join(workDir, link.manifestEntry()));
    if (!manifest.open(QIODevice::ReadOnly))
        return Outcome::failure(Outcome::ArchiveUnopenable);
    QXmlStreamReader reader(&manifest);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        Outcome outcome;
        if (reader.qualifiedName() == u"package")
            outcome = checkPackage(reader.attributes());
        else if (reader.qualifiedName() == u"file")
            outcome = runFileInstruction(reader.attributes(), workDir);
        if (!outcome.succeeded())
            return outcome;
    }
    return Outcome();
}

// Compares the identity attributes, in the order they stand, with the update; absent ones
// pass. Returns the first one that differs.
Outcome VornUpdatePackage::checkPackage(const QXmlStreamAttributes &attributes) const
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView key = attribute.qualifiedName();
        const QStringView value = attribute.value();
        if (key == u"project" && value != RecordText::of(update->getProject()))
            return Outcome::failure(Outcome::WrongProject);
        if (key == u"name" && value != RecordText::of(update->getName()))
            return Outcome::failure(Outcome::WrongName);
        if (key == u"type" && value != RecordText::of(update->getType()))
            return Outcome::failure(Outcome::WrongType);
    }
    return Outcome();
}

// One "file" instruction: back up what stands at the target, then remove it or replace it with
// the extracted file. A target outside the install root is passed over. A failed backup stops
// the instruction before the target is touched.
Outcome VornUpdatePackage::runFileInstruction(const QXmlStreamAttributes &attributes,
                                              const QString &workDir)
{
    const QString fileName = attributes.value(QLatin1String("name")).toString();
    const QString path = attributes.value(QLatin1String("path")).toString();
    const QString action = attributes.value(QLatin1String("action")).toString().toLower();

    const QString root = QFileInfo(installRoot).absoluteFilePath();
    const QString relative = path + "/" + fileName;
    const QString target = PathGuard::join(root, relative);
    if (!PathGuard::contains(root, target))
        return Outcome();
    const bool targetExists = QFileInfo::exists(target);
    if (targetExists) {
        const Outcome backedUp = backUp(target, PathGuard::relativePath(root, target));
        if (!backedUp.succeeded())
            return backedUp;
    }
    if (action == "remove") {
        if (targetExists && !QFile::remove(target)) {
            // The file is as it was: restoring it could only fail for the same reason.
            backedUpFiles.removeLast();
            return Outcome::failure(Outcome::FileUnremovable, target);
        }
        return Outcome();
    }
    if (action != "add")
        return Outcome();

    if (targetExists)
        QFile::remove(target);
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString packagePrefix =
        QStringLiteral("%1_%2_%3")
            .arg(RecordText::of(update->getProject()), name, RecordText::of(update->getType()));
    if (fileName.startsWith(packagePrefix))
        return Outcome();
    // The source is read through its cleaned path, as the target is written, so "a/../b" works
    // without an "a" in the archive; it must not reach out of the work directory.
    const QString source = PathGuard::join(QFileInfo(workDir).absoluteFilePath(), relative);
    if (!PathGuard::contains(QFileInfo(workDir).absoluteFilePath(), source) ||
        !FileCopy::copy(source, target))
        return Outcome::failure(Outcome::FileUncopyable, source, target);
    applyRootPermissions(target);
    return Outcome();
}

// Copies the target to its place below the unwind directory and records it. A file that this
// package has already backed up keeps its first backup. Anything else that stops the copy (a
// stray file at the backup path, a directory as target, a full disk) is a failure, so that no
// file is changed without a way back.
Outcome VornUpdatePackage::backUp(const QString &target, const QString &relativeFile)
{
    const QString backup = PathGuard::join(unwindDir, relativeFile);
    const qsizetype slash = relativeFile.lastIndexOf('/');
    const QString relativeDir = slash < 0 ? QString() : relativeFile.left(slash);
    const bool earlierBackup = backedUpFiles.contains(relativeFile);
    if (!earlierBackup) {
        QDir().mkpath(PathGuard::join(unwindDir, relativeDir));
        if (relativeFile.isEmpty() || !FileCopy::copy(target, backup))
            return Outcome::failure(Outcome::FileUncopyable, target, backup);
    }
    if (!backedUpDirs.contains(relativeDir))
        backedUpDirs.append(relativeDir);
    backedUpFiles.append(relativeFile);
    return Outcome();
}

// Gives an installed file the mode of the install root. A root that did not exist when the
// package was made has no mode to give; the file then keeps the one it was copied with.
void VornUpdatePackage::applyRootPermissions(const QString &target) const
{
    if ((rootPermissions & ModeFlags) == QFile::Permissions())
        return;
    QFile::setPermissions(target, rootPermissions & ModeFlags);
}

Outcome VornUpdatePackage::unwind(const QString &downloadDir)
{
    unwindDir = PathGuard::join(PathGuard::join(downloadDir, name), "unwind");
    Outcome incomplete = Outcome::failure(Outcome::RollbackIncomplete);
    incomplete.component = name;
    for (const QString &dir : std::as_const(backedUpDirs)) {
        const QString restored = PathGuard::join(installRoot, dir);
        if (!QFileInfo::exists(restored) && !QDir().mkpath(restored))
            return incomplete;
    }
    for (const QString &file : std::as_const(backedUpFiles)) {
        const QString restored = PathGuard::join(installRoot, file);
        QFile::remove(restored);
        if (!FileCopy::copy(PathGuard::join(unwindDir, file), restored))
            return incomplete;
    }
    return Outcome();
}
