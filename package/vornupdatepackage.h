// Installs one downloaded update package: extracts its archive, checks and runs its manifest
// against the install root, and keeps backups so that its changes can be undone.
#pragma once

#include "installroots.h"
#include "installtransaction.h"
#include "outcome.h"
#include "packagelink.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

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
    // makes the manifest's file instructions in the install root as part of transaction, which
    // keeps what it takes to undo them; stops at the first failure and returns it. extractLog
    // gets one " - name" line per extracted file entry.
    [[nodiscard]] Outcome install(const QString &downloadDir, InstallTransaction &transaction,
                                  QStringList &extractLog);
    // From now on install() reads the archive through descriptor, the open package file that
    // the download verified, instead of by its name below the download directory, which may
    // name another file by then. The caller keeps descriptor open until install() returns.
    void readArchiveFrom(int descriptor) { verifiedArchive = descriptor; }
    // From now on install() extracts nothing: workDir already holds the package's files and its
    // manifest manifestEntry, as a delta package leaves them once its patched files are rebuilt;
    // entries are the archive entries extracted there, for extractLog. Its "patch" instructions
    // then install the rebuilt files as "add" ones would; in any other package they are passed
    // over, as every unknown action is.
    void installPrepared(const QString &workDir, const QString &manifestEntry,
                         const QStringList &entries);

    [[nodiscard]] QString componentName() const { return name; }

private:
    [[nodiscard]] Outcome checkRoot(const QString &type, const InstallRoots &roots);
    [[nodiscard]] QString makeWorkDir(const QString &downloadDir) const;
    [[nodiscard]] bool linkStaysInside(const QString &downloadDir, const QString &workDir) const;
    [[nodiscard]] QString manifestName() const;
    [[nodiscard]] Outcome extract(const QString &downloadDir, const QString &workDir,
                                  QStringList &extractLog) const;
    void logEntries(const QStringList &entries, QStringList &extractLog) const;
    [[nodiscard]] Outcome runManifest(const QString &workDir, InstallTransaction &transaction);
    [[nodiscard]] Outcome unreadableManifest(const QString &reason) const;
    [[nodiscard]] Outcome checkPackage(const QXmlStreamAttributes &attributes) const;
    [[nodiscard]] Outcome prepareInstruction(const QXmlStreamAttributes &attributes,
                                             const QString &workDir,
                                             InstallTransaction &transaction,
                                             std::vector<InstallTransaction::Step> &steps) const;
    [[nodiscard]] static Outcome failedStep(const InstallTransaction &transaction,
                                            const QString &target,
                                            const QString &source = QString());
    [[nodiscard]] Outcome applySteps(InstallTransaction &transaction,
                                     std::vector<InstallTransaction::Step> &steps) const;
    [[nodiscard]] mode_t installedMode(const QString &source) const;

    const Update *update;
    PackageLink link;
    QString installRoot;
    QString name;
    QFile::Permissions rootPermissions;
    Outcome refusal;
    int verifiedArchive = -1;
    QString preparedDir;
    QString manifestEntry;
    QStringList preparedEntries;
};
