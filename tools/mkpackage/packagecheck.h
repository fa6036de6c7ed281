// Confirms, before anything is published, that a catalogue entry and an archive belong
// together as the updater will check them: the entry is read as the update server reads it,
// its link names the archive and the manifest inside it, and the size, digest and signature
// pass the updater's own verification, with the key the updaters are built with.
#pragma once

#include "update.h"

#include <QString>
#include <QStringList>

class PackageCheck
{
public:
    // publicKey is the base64 key that the updaters hold; empty leaves the signatures
    // unchecked. deltaPath, when given, is a delta archive to check against the entry's delta
    // whose link names it: its size and digest, its manifest's identity and from-version, and
    // its signature over the delta's text.
    PackageCheck(const QString &entryPath, const QString &archivePath, const QString &publicKey,
                 const QString &deltaPath = {});

    // Runs every check that the entry can be read for. False when any fails; problems() then
    // names each with the file it concerns. findings() describes what was checked.
    [[nodiscard]] bool run();

    const QStringList &problems() const { return failed; }
    const QStringList &findings() const { return found; }

private:
    void checkLink(const QString &link);
    // identity: project, name, type and, for a delta, the from-version.
    void checkManifest(const QString &manifestName, const QStringList &identity,
                       const QString &path);
    void checkDelta(const Update &update);
    void checkDeltaSignature(const Update &update, const Update::Delta &delta);

    QString entryPath;
    QString archivePath;
    QString publicKey;
    QString deltaPath;
    QStringList failed;
    QStringList found;
};
