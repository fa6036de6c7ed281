// Hashing the catalogue's description files.
#include "cataloguedigest.h"

#include "catalogue.h"
#include "pathguard.h"

#include <QDir>
#include <QtEndian>

CatalogueDigest::CatalogueDigest()
    : hash(QCryptographicHash::Sha256)
{
}

// Each part is preceded by its length, so that no two different catalogues hash the same
// stream of bytes.
void CatalogueDigest::addPart(const QByteArray &bytes)
{
    // The length is written as 8 big-endian bytes, so the part "file" is hashed as 00 00 00 00 00
    // 00 00 04 followed by the four letters.
    const quint64 length = qToBigEndian(quint64(bytes.size()));
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&length), sizeof length));
    hash.addData(bytes);
}

void CatalogueDigest::addFile(const QString &name, const QByteArray &content)
{
    // The leading tag keeps a readable file apart from an unreadable one of the same name.
    addPart("file");
    addPart(name.toUtf8());
    addPart(content);
}

void CatalogueDigest::addUnreadable(const QString &name, const QString &problem)
{
    addPart("unreadable");
    addPart(name.toUtf8());
    addPart(problem.toUtf8());
}

QByteArray CatalogueDigest::hex() const
{
    return hash.resultView().toByteArray().toHex();
}

QByteArray CatalogueDigest::ofDirectory(const QString &directory)
{
    CatalogueDigest digest;
    const QDir dir(directory);
    if (!dir.exists()) {
        // A missing directory hashes one "missing" part, so it differs from an empty directory,
        // which hashes no parts at all.
        digest.addPart("missing");
        return digest.hex();
    }
    for (const QString &name : Catalogue::descriptionNames(dir)) {
        QByteArray content;
        QString problem;
        // This uses the same listing, reads and parts as Catalogue::load, so for unchanged files
        // it gives the digest that a successful load records.
        if (!Catalogue::readFile(PathGuard::join(directory, name), content, problem))
            digest.addUnreadable(name, problem);
        else
            digest.addFile(name, content);
    }
    return digest.hex();
}
