// How an update's download link names the files of its package: the archive is stored in the
// download directory under the link's decoded path, and the archive carries its manifest under
// that path with ".zip" replaced by ".xml". The updater, the package writer and the update
// server's catalogue all follow this one rule, and the one form of link that they publish.
#pragma once

#include <QString>
#include <QUrl>

#include <string>

class PackageLink
{
public:
    // The link is a record's text (see RecordText), read leniently as the updater always has.
    explicit PackageLink(const std::string &link);
    // A link as the publisher tools read it: in QUrl::StrictMode, so that a link they accept
    // reads the same in the updater.
    PackageLink(const QString &link, QUrl::ParsingMode mode);

    [[nodiscard]] QUrl url() const { return address; }
    // True when the link names a server; only its host and path are ever used.
    [[nodiscard]] bool hasServer() const;
    // True when the link is an http address with a host: the only form the tools publish, and
    // the form the updater requires of a delta's link.
    [[nodiscard]] bool isHttpAddress() const;
    // The decoded path without its leading "/": the archive's name below the download
    // directory. "%2e%2e" and "%2f" count as ".." and "/" here, as they would in a file name.
    [[nodiscard]] QString archiveName() const;
    // The archive's file below downloadDir, joined with single separators.
    [[nodiscard]] QString archivePath(const QString &downloadDir) const;
    // The manifest's entry name inside the archive.
    [[nodiscard]] QString manifestEntry() const;

    // The manifest's name for an archive name: its last four characters (".zip") replaced by
    // ".xml". A name that does not end in ".zip" after at least one character has none.
    [[nodiscard]] static QString manifestName(const QString &archiveName);
    [[nodiscard]] static bool isArchiveName(const QString &archiveName);

private:
    QUrl address;
};
