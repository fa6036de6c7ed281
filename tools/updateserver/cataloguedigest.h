// The identity of a catalogue's content: a SHA-256 over the name and bytes of each description
// file, in the order the catalogue reads them. The server logs it with every load and compares
// it to notice a change that no file watch reports.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

class CatalogueDigest
{
public:
    CatalogueDigest();

    void addFile(const QString &name, const QByteArray &content);
    // A file that could not be read counts by its name and the reason, so that it becoming
    // readable again is a change.
    void addUnreadable(const QString &name, const QString &problem);
    // The digest in lower-case hexadecimal.
    QByteArray hex() const;

    // The digest of the description files in directory as they are now; a missing directory
    // has a digest of its own. Reads every file, so it costs about what a load costs in reading.
    static QByteArray ofDirectory(const QString &directory);

private:
    void addPart(const QByteArray &bytes);

    QCryptographicHash hash;
};
