// Installs one downloaded update package: extracts its archive, checks and runs its manifest
// against the install root, and keeps backups so that its changes can be undone.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

class ArchiveReader;
class QXmlStreamAttributes;
class Update;

class VornUpdatePackage
{
public:
    // Derives the name, archive stem and install root of the update, which must outlive the
    // package. A package that cannot be installed (an "app" package without "-root" or without
    // "vorn" in it, a component name that is no directory name, a type other than "app" or
    // "plugin") is refused here with "Cannot run update!"; an "app" package also asks the
    // application to quit.
    explicit VornUpdatePackage(Update *update);
    VornUpdatePackage(const VornUpdatePackage &) = delete;
    VornUpdatePackage &operator=(const VornUpdatePackage &) = delete;

    // Extracts the archive stored below downloadDir into the package's work directory, then
    // runs the manifest's file instructions against the install root. False after any failure,
    // which has already been shown to the user; a refused package returns false at once and
    // touches nothing. errorText receives the error of an extracted file that cannot be
    // written; extractLog gets one " - name" line per extracted file entry.
    [[nodiscard]] bool install(const QString &downloadDir, QString &errorText,
                               QStringList &extractLog);

    // Puts back every file that install backed up, recreating their directories first. Files
    // that install added where nothing stood stay. False at the first directory or file that
    // cannot be restored; shows nothing.
    [[nodiscard]] bool unwind(const QString &downloadDir);

private:
    [[nodiscard]] bool takeCommandLineRoot();
    [[nodiscard]] bool linkStaysInside(const QString &downloadDir, const QString &archivePath,
                                       const QString &workDir) const;
    [[nodiscard]] QString extractEntries(ArchiveReader &archive, const QString &workDir,
                                         QString &errorText, QStringList &extractLog) const;
    [[nodiscard]] QString extractFile(ArchiveReader &archive, const QString &workDir,
                                      const QString &entryName, QString &errorText,
                                      QStringList &extractLog) const;
    [[nodiscard]] QString runManifest(const QString &workDir);
    [[nodiscard]] QString checkPackage(const QXmlStreamAttributes &attributes) const;
    [[nodiscard]] QString runFileInstruction(const QXmlStreamAttributes &attributes,
                                             const QString &workDir);
    [[nodiscard]] QString backUp(const QString &target, const QString &relativeFile);
    void applyRootPermissions(const QString &target) const;

    Update *update;
    QString unwindDir;
    QString installRoot;
    QString name;
    QString archiveStem;
    // Paths relative to the install root, cleaned: where each backup lies below unwindDir and
    // where it goes back to.
    QStringList backedUpDirs;
    QStringList backedUpFiles;
    QFile::Permissions rootPermissions;
    bool refused = false;
};
