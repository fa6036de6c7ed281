// Measuring and describing a written package.
#include "packagefacts.h"

#include "signedtext.h"

#include <QCryptographicHash>
#include <QFile>

// Streams the file in 64 KiB reads into a SHA-256 hash while summing the byte counts. size and
// sha256 are set only after the whole file was read, so a failure leaves the earlier facts
// unchanged.
bool PackageFacts::measure(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    quint64 total = 0;
    char buffer[64 * 1024];
    qint64 count;
    while ((count = file.read(buffer, sizeof buffer)) > 0) {
        hash.addData(QByteArrayView(buffer, count));
        total += quint64(count);
    }
    // read returns 0 at the end of the file and -1 on an error. Only a clean end counts as
    // success, so a read error partway through is reported instead of keeping the digest of a
    // prefix.
    if (count < 0) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    size = total;
    sha256 = hash.result().toHex();
    return true;
}

QByteArray PackageFacts::signedText(const PackageIdentity &identity, const QString &version) const
{
    return SignedText::of(identity.project.toUtf8(), identity.name.toUtf8(), identity.type.toUtf8(),
                          version.toUtf8(), size, sha256);
}

QByteArray PackageFacts::deltaSignedText(const PackageIdentity &identity, const QString &version,
                                         const QString &fromVersion) const
{
    // Unlike signedText, the size goes to SignedText::ofDelta converted to qint64.
    return SignedText::ofDelta(identity.project.toUtf8(), identity.name.toUtf8(),
                               identity.type.toUtf8(), version.toUtf8(), fromVersion.toUtf8(),
                               qint64(size), sha256);
}

QByteArray PackageFacts::elements() const
{
    QByteArray text =
        "<size>" + QByteArray::number(size) + "</size><sha256>" + sha256 + "</sha256>";
    // An unsigned package gets no signature element at all, rather than an empty one.
    if (!signature.isEmpty())
        text += "<signature>" + signature + "</signature>";
    return text;
}
