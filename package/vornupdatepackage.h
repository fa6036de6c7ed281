// Installs one downloaded update package: extracts its archive, checks and runs its manifest
// against the install root, and keeps backups so that its changes can be undone.
#pragma once

#include "installroots.h"
#include "outcome.h"
#include "packagelink.h"

#include <QFile>
#include <QString>
#include <QStringList>

class ArchiveReader;
class QXmlStreamAttributes;
class Update;

class VornUpdatePackage
{
public:
    // Derives the name, links and install root of the update, which must outlive the package.
    // A package that cannot be installed (an "app" package without an app root or without
    // "vorn" in it, a component name that is no directory name, a type other than "app" or
    // "plugin") is refused here: install() then returns the refusal and touches nothing.
    VornUpdatePackage(const Update &update, const InstallRoots &roots);
    VornUpdatePackage(const VornUpdatePackage &) = delete;
    VornUpdatePackage &operator=(const VornUpdatePackage &) = delete;

    // Extracts the archive stored below downloadDir into the package's work directory, then
    // runs the manifest's file instructions against the install root; stops at the first
    // failure and returns it. extractLog gets one " - name" line per extracted file entry.
    [[nodiscard]] Outcome install(const QString &downloadDir, QStringList &extractLog);
    // From now on install() reads the archive through descriptor, the open package file that
    // the download verified, instead of by its name below the download directory, which may
    // name another file by then. The caller keeps descriptor open until install() returns.
    void readArchiveFrom(int descriptor) { verifiedArchive = descriptor; }

    // Puts back every file that install backed up, recreating their directories first. Files
    // that install added where nothing stood stay. Fails with RollbackIncomplete at the first
    // directory or file that cannot be restored.
    [[nodiscard]] Outcome unwind(const QString &downloadDir);

    [[nodiscard]] QString componentName() const { return name; }

private:
    [[nodiscard]] Outcome checkRoot(const QString &type, const InstallRoots &roots);
    [[nodiscard]] bool linkStaysInside(const QString &downloadDir, const QString &workDir) const;
    [[nodiscard]] Outcome extractEntries(ArchiveReader &archive, const QString &workDir,
                                         QStringList &extractLog) const;
    [[nodiscard]] Outcome extractFile(ArchiveReader &archive, const QString &workDir,
                                      const QString &entryName, QStringList &extractLog) const;
    [[nodiscard]] Outcome runManifest(const QString &workDir);
    [[nodiscard]] Outcome checkPackage(const QXmlStreamAttributes &attributes) const;
    [[nodiscard]] Outcome runFileInstruction(const QXmlStreamAttributes &attributes,
                                             const QString &workDir);
    [[nodiscard]] Outcome backUp(const QString &target, const QString &relativeFile);
    void applyRootPermissions(const QString &target) const;

    const Update *update;
    PackageLink link;
    QString unwindDir;
    QString installRoot;
    QString name;
    // Paths relative to the install root, cleaned: where each backup lies below unwindDir and
    // where it goes back to.
    QStringList backedUpDirs;
    QStringList backedUpFiles;
    QFile::Permissions rootPermissions;
    Outcome refusal;
    int verifiedArchive = -1;
};
