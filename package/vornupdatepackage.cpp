// Installs one downloaded update package with backups that make it undoable.
#include "vornupdatepackage.h"

#include "archiveextraction.h"
#include "componenttype.h"
#include "manifestelements.h"
#include "packagefilenames.h"
#include "pathguard.h"
#include "recordtext.h"
#include "update.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#include <sys/stat.h>

namespace {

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
    if (!PathGuard::isComponentName(name) || !ComponentType::isInstallable(type))
        return Outcome::failure(Outcome::UnknownPackage);
    if (type == QLatin1String(ComponentType::Plugin)) {
        installRoot = roots.plugin;
        return Outcome();
    }
    installRoot = roots.app;
    if (installRoot.isEmpty() || !QFileInfo::exists(PathGuard::join(installRoot, "vorn")))
        return Outcome::failure(Outcome::NoAppRoot);
    return Outcome();
}

Outcome VornUpdatePackage::install(const QString &downloadDir, InstallTransaction &transaction,
                                   QStringList &extractLog)
{
    if (!refusal.succeeded())
        return refusal;
    if (!preparedDir.isEmpty()) {
        logEntries(preparedEntries, extractLog);
        return runManifest(preparedDir, transaction);
    }
    const QString workDir = makeWorkDir(downloadDir);
    const Outcome extracted = extract(downloadDir, workDir, extractLog);
    if (!extracted.succeeded())
        return extracted;
    return runManifest(workDir, transaction);
}

void VornUpdatePackage::installPrepared(const QString &workDir, const QString &manifestEntry,
                                        const QStringList &entries)
{
    preparedDir = workDir;
    this->manifestEntry = manifestEntry;
    preparedEntries = entries;
}

QString VornUpdatePackage::manifestName() const
{
    return preparedDir.isEmpty() ? link.manifestEntry() : manifestEntry;
}

Outcome VornUpdatePackage::extract(const QString &downloadDir, const QString &workDir,
                                   QStringList &extractLog) const
{
    if (!linkStaysInside(downloadDir, workDir))
        return Outcome::failure(Outcome::ArchiveUnopenable);
    ArchiveExtraction extraction(link.archivePath(downloadDir), verifiedArchive, workDir);
    const Outcome extracted = extraction.run();
    logEntries(extraction.extractedFiles(), extractLog);
    return extracted;
}

void VornUpdatePackage::logEntries(const QStringList &entries, QStringList &extractLog) const
{
    for (const QString &entry : entries) {
        if (entry != name + ".xml")
            extractLog.append(" - " + entry);
    }
}

// A directory of the package's own, never one that another update of the run extracted into:
// the files installed from there are links to the extracted ones, and another extraction into
// the same names would write into the installed files. The first update of a name gets its
// name (or the empty directory found there); a directory that cannot be created shows up as the
// first file that cannot be created.
QString VornUpdatePackage::makeWorkDir(const QString &downloadDir) const
{
    QDir().mkpath(downloadDir);
    QString workDir = PathGuard::join(downloadDir, name);
    for (int number = 2; !QDir().mkdir(workDir) && !QDir(workDir).isEmpty(); ++number) {
        if (!QFileInfo::exists(workDir))
            break;
        workDir = PathGuard::join(downloadDir, name + "-" + QString::number(number));
    }
    return workDir;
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

// Reads the manifest: its "package" checks as they come, its "file" instructions prepared in
// document order. A missing or unreadable manifest fails the package, and so does one that is
// not read to its end without an XML error or names no "package" element (an error page, say):
// half a manifest is not the package. The prepared instructions are then made together; those
// before a failed check or instruction are made too, as a package's instructions take effect up
// to its first failure.
Outcome VornUpdatePackage::runManifest(const QString &workDir, InstallTransaction &transaction)
{
    QFile manifest(PathGuard::join(workDir, manifestName()));
    if (!manifest.open(QIODevice::ReadOnly))
        return Outcome::failure(Outcome::ArchiveUnopenable);
    std::vector<InstallTransaction::Step> steps;
    bool identified = false;
    QXmlStreamReader reader(&manifest);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        Outcome outcome;
        if (reader.qualifiedName() == QLatin1String(ManifestElements::Package)) {
            identified = true;
            outcome = checkPackage(reader.attributes());
        } else if (reader.qualifiedName() == QLatin1String(ManifestElements::File)) {
            outcome = prepareInstruction(reader.attributes(), workDir, transaction, steps);
        }
        if (!outcome.succeeded()) {
            const Outcome made = applySteps(transaction, steps);
            return made.succeeded() ? outcome : made;
        }
    }
    if (reader.hasError())
        return unreadableManifest(
            QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString()));
    if (!identified)
        return unreadableManifest(QStringLiteral("it has no package element"));
    return applySteps(transaction, steps);
}

Outcome VornUpdatePackage::unreadableManifest(const QString &reason) const
{
    Outcome outcome = Outcome::failure(Outcome::ManifestUnreadable, manifestName());
    outcome.reason = reason;
    return outcome;
}

// Compares the identity attributes, in the order they stand, with the update; absent ones
// pass. Returns the first one that differs.
Outcome VornUpdatePackage::checkPackage(const QXmlStreamAttributes &attributes) const
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView key = attribute.qualifiedName();
        const QStringView value = attribute.value();
        if (key == QLatin1String(ManifestElements::ProjectAttribute) &&
            value != RecordText::of(update->getProject()))
            return Outcome::failure(Outcome::WrongProject);
        if (key == QLatin1String(ManifestElements::NameAttribute) &&
            value != RecordText::of(update->getName()))
            return Outcome::failure(Outcome::WrongName);
        if (key == QLatin1String(ManifestElements::TypeAttribute) &&
            value != RecordText::of(update->getType()))
            return Outcome::failure(Outcome::WrongType);
    }
    return Outcome();
}

// One "file" instruction, prepared: a removal, or the new file written beside its target. A
// target outside the install root, or inside the run's own backups, is passed over. A file
// named after the package ("project_name_type...") is not installed, but what stands at its
// path goes.
Outcome VornUpdatePackage::prepareInstruction(const QXmlStreamAttributes &attributes,
                                              const QString &workDir,
                                              InstallTransaction &transaction,
                                              std::vector<InstallTransaction::Step> &steps) const
{
    const QString fileName =
        attributes.value(QLatin1String(ManifestElements::NameAttribute)).toString();
    const QString path =
        attributes.value(QLatin1String(ManifestElements::PathAttribute)).toString();
    const QString action =
        attributes.value(QLatin1String(ManifestElements::ActionAttribute)).toString().toLower();

    const QString root = QFileInfo(installRoot).absoluteFilePath();
    const QString relative = PathGuard::join(path, fileName);
    const QString target = PathGuard::join(root, relative);
    if (!PathGuard::contains(root, target))
        return Outcome();
    const QString relativeTarget = PathGuard::relativePath(root, target);
    const QStringList parts = relativeTarget.split('/');
    if (std::any_of(parts.cbegin(), parts.cend(), PackageFileNames::isUpdaterName))
        return Outcome();
    const bool adds = action == QLatin1String(ManifestElements::Add) ||
                      (action == QLatin1String(ManifestElements::Patch) && !preparedDir.isEmpty());
    if (!adds && action != QLatin1String(ManifestElements::Remove))
        return Outcome();
    if (relativeTarget.isEmpty())
        return Outcome::failure(Outcome::FileUncopyable, target, target);
    const QString packagePrefix = PackageFileNames::removalPrefix(
        RecordText::of(update->getProject()), name, RecordText::of(update->getType()));
    if (action == QLatin1String(ManifestElements::Remove) || fileName.startsWith(packagePrefix)) {
        InstallTransaction::Step step;
        if (!transaction.prepareRemoval(root, relativeTarget, step))
            return failedStep(transaction, target);
        steps.push_back(std::move(step));
        return Outcome();
    }
    // The source is read through its cleaned path, as the target is written, so "a/../b" works
    // without an "a" in the archive; it must not reach out of the work directory.
    const QString absoluteWorkDir = QFileInfo(workDir).absoluteFilePath();
    const QString source = PathGuard::join(absoluteWorkDir, relative);
    InstallTransaction::Step step;
    if (!PathGuard::contains(absoluteWorkDir, source) || !QFileInfo(source).isFile())
        return Outcome::failure(Outcome::FileUncopyable, source, target);
    if (!transaction.prepareReplacement(root, relativeTarget, source, installedMode(source), step))
        return failedStep(transaction, target, source);
    steps.push_back(std::move(step));
    return Outcome();
}

// A step that the transaction refused: its root held by another updater, its path leading out
// of the root, or a file that could not be written (named as the copy of source to target).
Outcome VornUpdatePackage::failedStep(const InstallTransaction &transaction, const QString &target,
                                      const QString &source)
{
    Outcome outcome;
    switch (transaction.failureKind()) {
    case InstallTransaction::FailureKind::RootBusy:
        outcome = Outcome::failure(Outcome::AlreadyRunning, transaction.failedPath());
        break;
    case InstallTransaction::FailureKind::LeavesRoot:
        outcome = Outcome::failure(Outcome::PathLeavesRoot, target);
        break;
    case InstallTransaction::FailureKind::Removal:
        outcome = Outcome::failure(Outcome::FileUnremovable, transaction.failedPath());
        break;
    case InstallTransaction::FailureKind::Other:
        outcome =
            Outcome::failure(Outcome::FileUncopyable, source.isEmpty() ? target : source, target);
        break;
    }
    outcome.reason = transaction.errorString();
    return outcome;
}

Outcome VornUpdatePackage::applySteps(InstallTransaction &transaction,
                                      std::vector<InstallTransaction::Step> &steps) const
{
    const QString root = QFileInfo(installRoot).absoluteFilePath();
    if (transaction.apply(root, steps))
        return Outcome();
    if (transaction.failureKind() != InstallTransaction::FailureKind::Other)
        return failedStep(transaction, transaction.failedPath());
    Outcome outcome = Outcome::failure(Outcome::FileUncopyable, transaction.failedPath(),
                                       transaction.failedTarget());
    outcome.reason = transaction.errorString();
    return outcome;
}

// An installed file gets the mode of the install root. A root that did not exist when the
// package was made has no mode to give; the file then keeps the mode it has in the archive.
mode_t VornUpdatePackage::installedMode(const QString &source) const
{
    QFile::Permissions permissions = rootPermissions & ModeFlags;
    if (permissions == QFile::Permissions())
        permissions = QFileInfo(source).permissions() & ModeFlags;
    mode_t mode = 0;
    const std::pair<QFile::Permission, mode_t> bits[] = {
        {QFile::ReadOwner, S_IRUSR}, {QFile::WriteOwner, S_IWUSR}, {QFile::ExeOwner, S_IXUSR},
        {QFile::ReadGroup, S_IRGRP}, {QFile::WriteGroup, S_IWGRP}, {QFile::ExeGroup, S_IXGRP},
        {QFile::ReadOther, S_IROTH}, {QFile::WriteOther, S_IWOTH}, {QFile::ExeOther, S_IXOTH},
    };
    for (const auto &[permission, bit] : bits) {
        if (permissions & permission)
            mode |= bit;
    }
    return mode;
}
