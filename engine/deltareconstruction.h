// Turns a downloaded delta package into the files its update installs: the archive is extracted
// into a work directory, and each patched file is rebuilt there from the installed file, so that
// the installation then treats the work directory as that of a full package.
#pragma once

#include <QString>
#include <QStringList>

class QXmlStreamAttributes;

class DeltaReconstruction
{
public:
    // archiveDescriptor: the verified delta archive, kept open by the caller until run()
    // returns. manifestEntry: its manifest's name inside it; installRoot: where the component is
    // installed; fromVersion: the version the delta must say it applies to.
    DeltaReconstruction(int archiveDescriptor, const QString &manifestEntry,
                        const QString &installRoot, const QString &fromVersion);

    // Extracts the archive into workDir, an empty directory, and replaces every "patch" entry
    // there by the file it rebuilds. False at the first thing that does not match, with
    // errorString() saying what: an archive or manifest that cannot be read, a manifest for
    // another version, a patch that leads out of the root or the work directory, or one that
    // FilePatch refuses. The install root is only read; what is left in workDir is then not to
    // be installed.
    [[nodiscard]] bool run(const QString &workDir);

    // The extracted file entries, in archive order, the manifest among them.
    [[nodiscard]] QStringList extractedFiles() const { return files; }
    [[nodiscard]] QString errorString() const { return error; }

private:
    struct Patch
    {
        QString relative;
        QByteArray source;
        QByteArray target;
    };

    [[nodiscard]] bool extract(const QString &workDir);
    [[nodiscard]] bool readManifest(const QString &workDir, QList<Patch> &patches);
    [[nodiscard]] bool readPatch(const QXmlStreamAttributes &attributes, QList<Patch> &patches);
    [[nodiscard]] bool rebuild(const QString &workDir, const QList<Patch> &patches);
    [[nodiscard]] bool fail(const QString &why);

    int archiveDescriptor;
    QString manifestEntry;
    QString installRoot;
    QString fromVersion;
    QStringList files;
    QString error;
};
