// Installs one downloaded update package with backups that make it undoable.
#include "vornupdatepackage.h"

#include "archivereader.h"
#include "filecopy.h"
#include "messageboxhandler.h"
#include "pathguard.h"
#include "update.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

constexpr int ExtractBufferSize = 4096;

// The read, write and execute flags for owner, group and others. The "user" flags describe the
// running process's access, and handing them back to setPermissions would grant the owner
// rights that the source never gave.
constexpr QFile::Permissions ModeFlags = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

QString latin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void showFailure(const QString &text)
{
    MessageBoxHandler::critical(
        QCoreApplication::translate("translation", "Update", "program update"), text);
}

QString copyFailure(const QString &from, const QString &to)
{
    return QCoreApplication::translate("translation", "Cannot copy file %1 to %2!", "nc")
        .arg(from, to);
}

// A copy with the source's exact mode flags.
bool copyKeepingMode(const QString &from, const QString &to)
{
    return FileCopy::copy(from, to);
}

} // namespace

VornUpdatePackage::VornUpdatePackage(Update *update)
    : update(update)
    , name(latin1(update->getName()))
{
    archiveStem = QUrl(latin1(update->getLink())).path();
    archiveStem.chop(4);

    const QString type = latin1(update->getType());
    const bool knownType = type == "app" || type == "plugin";
    if (!PathGuard::isComponentName(name) || !knownType) {
        refused = true;
        showFailure(QCoreApplication::translate("translation", "Cannot run update!", "nc"));
        return;
    }
    if (type == "app" && !takeCommandLineRoot()) {
        refused = true;
        showFailure(QCoreApplication::translate("translation", "Cannot run update!", "nc"));
        QCoreApplication::quit();
        return;
    }
    if (type == "plugin")
        installRoot = QDir::homePath() + "/.Vornim/plugins/";
    rootPermissions = QFileInfo(installRoot).permissions();
}

// The install root of an "app" package: the argument after the first "-root", made absolute.
// False when it is missing or empty, or when the messenger's program file is not in it.
bool VornUpdatePackage::takeCommandLineRoot()
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype option = arguments.indexOf("-root");
    if (option < 0 || option + 1 >= arguments.size()) {
        installRoot = QCoreApplication::applicationDirPath();
        return false;
    }
    const QString given = arguments.at(option + 1);
    if (given.isEmpty())
        return false;
    installRoot = QFileInfo(given).absoluteFilePath();
    return QFileInfo::exists(installRoot + "/vorn");
}

bool VornUpdatePackage::install(const QString &downloadDir, QString &errorText,
                                QStringList &extractLog)
{
    if (refused)
        return false;
    const QString workDir = downloadDir + "/" + name + "/";
    unwindDir = workDir + "/unwind/";
    // A directory that cannot be created shows up as the first file that cannot be created.
    QDir().mkpath(workDir);
    QDir().mkpath(unwindDir);

    const QString archivePath = downloadDir + "/" + QUrl(latin1(update->getLink())).path();
    const auto cannotOpen = [] {
        showFailure(
            QCoreApplication::translate("translation", "Unable to open update archive", "nc"));
        return false;
    };
    if (!linkStaysInside(downloadDir, archivePath, workDir))
        return cannotOpen();
    ArchiveReader archive(archivePath);
    if (!archive.isOpen())
        return cannotOpen();
    const QString extractFailure = extractEntries(archive, workDir, errorText, extractLog);
    archive.close();
    if (!extractFailure.isEmpty()) {
        showFailure(extractFailure);
        return false;
    }
    const QString manifestFailure = runManifest(workDir);
    if (!manifestFailure.isEmpty()) {
        showFailure(manifestFailure);
        return false;
    }
    return true;
}

// A link such as "http://host/../x.zip" would read the archive and its manifest from outside
// the download and work directories.
bool VornUpdatePackage::linkStaysInside(const QString &downloadDir, const QString &archivePath,
                                        const QString &workDir) const
{
    const QString absoluteDownloadDir = QFileInfo(downloadDir).absoluteFilePath();
    const QString absoluteWorkDir = QFileInfo(workDir).absoluteFilePath();
    return PathGuard::contains(absoluteDownloadDir, QFileInfo(archivePath).absoluteFilePath()) &&
           PathGuard::contains(absoluteWorkDir,
                               QFileInfo(workDir + "/" + archiveStem + ".xml").absoluteFilePath());
}

// Extracts every entry in archive order into workDir. Returns the failure text, empty when all
// entries were extracted; what was extracted before a failure stays.
QString VornUpdatePackage::extractEntries(ArchiveReader &archive, const QString &workDir,
                                          QString &errorText, QStringList &extractLog) const
{
    for (;;) {
        const ArchiveReader::Entry entry = archive.currentEntry();
        if (!entry.readable)
            return QCoreApplication::translate("translation", "Cannot read file from archive!",
                                               "nc");
        if (entry.nameTooLong || !PathGuard::staysInside(entry.name))
            return QCoreApplication::translate("translation", "Cannot extract update file (%1)!",
                                               "nc")
                .arg(entry.name);
        if (entry.name.endsWith('/')) {
            if (!QFileInfo(workDir + entry.name).isDir())
                QDir().mkpath(workDir + entry.name);
        } else {
            const QString failure =
                extractFile(archive, workDir, entry.name, errorText, extractLog);
            if (!failure.isEmpty())
                return failure;
        }
        switch (archive.goToNext()) {
        case ArchiveReader::Next::Entry:
            continue;
        case ArchiveReader::Next::End:
            return QString();
        case ArchiveReader::Next::Broken:
            return QCoreApplication::translate("translation", "Cannot read file from archive!",
                                               "nc");
        }
    }
}

// Streams the current entry through a fixed buffer into workDir + entryName. A damaged entry
// leaves the partly written file behind; a file that cannot be written sets errorText.
QString VornUpdatePackage::extractFile(ArchiveReader &archive, const QString &workDir,
                                       const QString &entryName, QString &errorText,
                                       QStringList &extractLog) const
{
    const QString outputPath = workDir + entryName;
    if (entryName.contains('/'))
        QDir().mkpath(QFileInfo(outputPath).absolutePath());
    QFile output(outputPath);
    const auto cannotCreate = [&] {
        errorText = output.errorString();
        return QCoreApplication::translate("translation", "Cannot create file %1 (%2)", "nc")
            .arg(entryName, errorText);
    };
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return cannotCreate();
    if (!archive.openEntry())
        return QCoreApplication::translate("translation", "Cannot extract update file (%1)!", "nc")
            .arg(entryName);

    char buffer[ExtractBufferSize];
    for (;;) {
        const int count = archive.readEntry(buffer, ExtractBufferSize);
        if (count == 0)
            break;
        if (count < 0) {
            (void)archive.closeEntry();
            return QCoreApplication::translate("translation", "Cannot read file from archive!",
                                               "nc");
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
        return QCoreApplication::translate("translation", "Cannot read file from archive!", "nc");
    if (entryName != name + ".xml")
        extractLog.append(" - " + entryName);
    return QString();
}

// Reads the manifest and runs its "package" checks and "file" instructions in document order.
// A missing manifest or an XML error ends the pass as if the document ended there. Returns the
// failure text of the first check or instruction that fails; the instructions before it stay
// done.
QString VornUpdatePackage::runManifest(const QString &workDir)
{
    QFile manifest(QStringLiteral("%1/%2.xml").arg(workDir, archiveStem));
    if (!manifest.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader reader(&manifest);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        QString failure;
        if (reader.qualifiedName() == u"package")
            failure = checkPackage(reader.attributes());
        else if (reader.qualifiedName() == u"file")
            failure = runFileInstruction(reader.attributes(), workDir);
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

// Compares the identity attributes, in the order they stand, with the update; absent ones
// pass. Returns the message of the first one that differs.
QString VornUpdatePackage::checkPackage(const QXmlStreamAttributes &attributes) const
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView key = attribute.qualifiedName();
        const QStringView value = attribute.value();
        if (key == u"project" && value != latin1(update->getProject()))
            return QCoreApplication::translate("translation", "Wrong project!", "nc");
        if (key == u"name" && value != latin1(update->getName()))
            return QCoreApplication::translate("translation", "Wrong name!", "nc");
        if (key == u"type" && value != latin1(update->getType()))
            return QCoreApplication::translate("translation", "Wrong type!", "nc");
    }
    return QString();
}

// One "file" instruction: back up what stands at the target, then remove it or replace it with
// the extracted file. A target outside the install root is passed over. Returns the failure
// text; a failed backup stops the instruction before the target is touched.
QString VornUpdatePackage::runFileInstruction(const QXmlStreamAttributes &attributes,
                                              const QString &workDir)
{
    const QString fileName = attributes.value(QLatin1String("name")).toString();
    const QString path = attributes.value(QLatin1String("path")).toString();
    const QString action = attributes.value(QLatin1String("action")).toString().toLower();

    const QString root = QFileInfo(installRoot).absoluteFilePath();
    const QString target = QFileInfo(installRoot + "/" + path + "/" + fileName).absoluteFilePath();
    if (!PathGuard::contains(root, target))
        return QString();
    const bool targetExists = QFileInfo::exists(target);
    if (targetExists) {
        const QString failure = backUp(target, PathGuard::relativePath(root, target));
        if (!failure.isEmpty())
            return failure;
    }
    if (action == "remove") {
        if (targetExists)
            QFile::remove(target);
        return QString();
    }
    if (action != "add")
        return QString();

    if (targetExists)
        QFile::remove(target);
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString packagePrefix =
        QStringLiteral("%1_%2_%3")
            .arg(latin1(update->getProject()), name, latin1(update->getType()));
    if (fileName.startsWith(packagePrefix))
        return QString();
    // The source is read through its cleaned path, as the target is written, so "a/../b" works
    // without an "a" in the archive; it must not reach out of the work directory.
    const QString source = workDir + "/" + path + "/" + fileName;
    const QString cleanSource = QFileInfo(source).absoluteFilePath();
    if (!PathGuard::contains(QFileInfo(workDir).absoluteFilePath(), cleanSource) ||
        !FileCopy::copy(cleanSource, target))
        return copyFailure(source, target);
    applyRootPermissions(target);
    return QString();
}

// Copies the target to its place below the unwind directory and records it. A file that this
// package has already backed up keeps its first backup. Anything else that stops the copy (a
// stray file at the backup path, a directory as target, a full disk) is a failure, so that no
// file is changed without a way back.
QString VornUpdatePackage::backUp(const QString &target, const QString &relativeFile)
{
    const QString backup = unwindDir + relativeFile;
    const qsizetype slash = relativeFile.lastIndexOf('/');
    const QString relativeDir = slash < 0 ? QString() : relativeFile.left(slash);
    const bool earlierBackup = backedUpFiles.contains(relativeFile);
    if (!earlierBackup) {
        QDir().mkpath(unwindDir + relativeDir);
        if (relativeFile.isEmpty() || !copyKeepingMode(target, backup))
            return copyFailure(target, backup);
    }
    if (!backedUpDirs.contains(relativeDir))
        backedUpDirs.append(relativeDir);
    backedUpFiles.append(relativeFile);
    return QString();
}

// Gives an installed file the mode of the install root. A root that did not exist when the
// package was made has no mode to give; the file then keeps the one it was copied with.
void VornUpdatePackage::applyRootPermissions(const QString &target) const
{
    if ((rootPermissions & ModeFlags) == QFile::Permissions())
        return;
    QFile::setPermissions(target, rootPermissions & ModeFlags);
}

bool VornUpdatePackage::unwind(const QString &downloadDir)
{
    unwindDir = downloadDir + "/" + name + "/unwind/";
    for (const QString &dir : std::as_const(backedUpDirs)) {
        const QString restored = installRoot + "/" + dir;
        if (!QFileInfo::exists(restored) && !QDir().mkpath(restored))
            return false;
    }
    for (const QString &file : std::as_const(backedUpFiles)) {
        const QString restored = installRoot + "/" + file;
        QFile::remove(restored);
        if (!copyKeepingMode(unwindDir + "/" + file, restored))
            return false;
    }
    return true;
}
