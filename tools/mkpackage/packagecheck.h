// Confirms, before anything is published, that a catalogue entry and an archive belong
// together as the updater will check them: the entry is read as the update server reads it,
// its link names the archive and the manifest inside it, and the size, digest and signature
// pass the updater's own verification, with the key the updaters are built with.
#pragma once

#include <QString>
#include <QStringList>

class PackageCheck
{
public:
    // publicKey is the base64 key that the updaters hold; empty leaves the signature unchecked.
    PackageCheck(const QString &entryPath, const QString &archivePath, const QString &publicKey);

    // Runs every check that the entry can be read for. False when any fails; problems() then
    // names each with the file it concerns. findings() describes what was checked.
    [[nodiscard]] bool run();

    const QStringList &problems() const { return failed; }
    const QStringList &findings() const { return found; }

private:
    void checkLink(const QString &link);
    void checkManifest(const QString &manifestName, const QStringList &identity);

    QString entryPath;
    QString archivePath;
    QString publicKey;
    QStringList failed;
    QStringList found;
};
