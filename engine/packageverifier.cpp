// Checks a package against what its publisher states about it.
#include "packageverifier.h"

#include "publishedintegrity.h"
#include "recordtext.h"
#include "signedtext.h"
#include "update.h"

#include <QCoreApplication>

#include <sodium.h>

namespace {

QString nameOf(const Update &update)
{
    return RecordText::of(update.getName());
}

QByteArray fromBase64(const std::string &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

QByteArray lowerHex(const std::string &text)
{
    return QByteArray::fromStdString(text).toLower();
}

// The first of the elements that a signed build needs which the reply left out, or nothing.
QString missingElement(const Update &update)
{
    if (!update.hasSize())
        return QStringLiteral("size");
    if (update.getSha256().empty())
        return QStringLiteral("sha256");
    if (update.getSignature().empty())
        return QStringLiteral("signature");
    return QString();
}

} // namespace

PackageVerifier::PackageVerifier(const QStringList &publicKeys, qint64 unpublishedLimit)
    : keyRequired(!publicKeys.isEmpty())
    , unpublishedLimit(unpublishedLimit)
{
    if (!keyRequired)
        return;
    libraryReady = sodium_init() >= 0;
    if (!libraryReady)
        return;
    QList<QByteArray> readable;
    for (const QString &publicKey : publicKeys) {
        const QByteArray decoded = fromBase64(publicKey.toStdString());
        const auto *point = reinterpret_cast<const unsigned char *>(decoded.constData());
        if (decoded.size() != crypto_sign_PUBLICKEYBYTES ||
            !crypto_core_ed25519_is_valid_point(point))
            return;
        readable.append(decoded);
    }
    keys = readable;
}

bool PackageVerifier::checkPublished(const Update &update, QString *problem) const
{
    if (!update.getSha256().empty() &&
        !PublishedIntegrity::isSha256(QString::fromStdString(update.getSha256()))) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: its published SHA-256 digest "
                       "is not 64 hexadecimal digits",
                       "nc")
                       .arg(nameOf(update));
        return false;
    }
    if (!keyRequired)
        return true;
    const QString missing = missingElement(update);
    if (!missing.isEmpty()) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: the update server published "
                       "no \"%2\" for it, and this updater accepts only signed packages",
                       "nc")
                       .arg(nameOf(update), missing);
        return false;
    }
    return checkSignature(update, update.getSignature(), signedText(update), problem);
}

bool PackageVerifier::checkPublishedDelta(const Update &update, const Update::Delta &delta,
                                          QString *problem) const
{
    if (!keyRequired)
        return true;
    if (delta.integrity.signature.empty()) {
        *problem = QStringLiteral("the update server published no signature for it, and this "
                                  "updater accepts only signed packages");
        return false;
    }
    if (delta.fromVersion.find('\n') != std::string::npos) {
        *problem = QStringLiteral("its from-version holds a line break");
        return false;
    }
    return checkSignature(update, delta.integrity.signature, signedText(update, delta), problem);
}

bool PackageVerifier::checkSignature(const Update &update, const std::string &published,
                                     const QByteArray &text, QString *problem) const
{
    const QString name = nameOf(update);
    if (!libraryReady) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: the signature library could "
                       "not be started",
                       "nc")
                       .arg(name);
        return false;
    }
    if (keys.isEmpty()) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: an update key built into this "
                       "updater is not a base64 Ed25519 public key",
                       "nc")
                       .arg(name);
        return false;
    }
    const QByteArray signature = fromBase64(published);
    if (signature.size() != crypto_sign_BYTES) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: its published signature is not "
                       "a base64 Ed25519 signature",
                       "nc")
                       .arg(name);
        return false;
    }
    // One field per line: a line feed inside a field would let one identity pass for another.
    for (const std::string *field :
         {&update.getProject(), &update.getName(), &update.getType(), &update.getVersion()}) {
        if (field->find('\n') != std::string::npos) {
            *problem = QCoreApplication::translate(
                           "translation",
                           "The package of %1 failed verification: its project, name, type or "
                           "version holds a line break, which its signature cannot cover",
                           "nc")
                           .arg(name);
            return false;
        }
    }
    if (!signedByAnyKey(signature, text)) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: its signature does not match "
                       "any of this updater's update keys",
                       "nc")
                       .arg(name);
        return false;
    }
    return true;
}

bool PackageVerifier::signedByAnyKey(const QByteArray &signature, const QByteArray &text) const
{
    for (const QByteArray &key : keys) {
        if (crypto_sign_verify_detached(
                reinterpret_cast<const unsigned char *>(signature.constData()),
                reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()),
                reinterpret_cast<const unsigned char *>(key.constData())) == 0)
            return true;
    }
    return false;
}

bool PackageVerifier::checkArriving(const Update &update, qint64 received, QString *problem) const
{
    if (!update.hasSize()) {
        if (received <= unpublishedLimit)
            return true;
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 was stopped: the update server published no size for "
                       "it, and it is larger than %2 bytes",
                       "nc")
                       .arg(nameOf(update))
                       .arg(unpublishedLimit);
        return false;
    }
    if (quint64(received) <= update.getSize())
        return true;
    *problem = QCoreApplication::translate(
                   "translation",
                   "The package of %1 failed verification: it is larger than the published "
                   "size of %2 bytes",
                   "nc")
                   .arg(nameOf(update))
                   .arg(update.getSize());
    return false;
}

bool PackageVerifier::checkReceived(const Update &update, qint64 size, const QByteArray &sha256,
                                    QString *problem) const
{
    if (update.hasSize() && quint64(size) != update.getSize()) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: its size of %2 bytes differs "
                       "from the published size of %3 bytes",
                       "nc")
                       .arg(nameOf(update))
                       .arg(size)
                       .arg(update.getSize());
        return false;
    }
    if (!update.getSha256().empty() && sha256.toHex() != lowerHex(update.getSha256())) {
        *problem = QCoreApplication::translate(
                       "translation",
                       "The package of %1 failed verification: its SHA-256 digest differs from "
                       "the published one",
                       "nc")
                       .arg(nameOf(update));
        return false;
    }
    return true;
}

QByteArray PackageVerifier::signedText(const Update &update)
{
    return SignedText::of(
        QByteArray::fromStdString(update.getProject()), QByteArray::fromStdString(update.getName()),
        QByteArray::fromStdString(update.getType()), QByteArray::fromStdString(update.getVersion()),
        update.getSize(), QByteArray::fromStdString(update.getSha256()));
}

QByteArray PackageVerifier::signedText(const Update &update, const Update::Delta &delta)
{
    return SignedText::ofDelta(
        QByteArray::fromStdString(update.getProject()), QByteArray::fromStdString(update.getName()),
        QByteArray::fromStdString(update.getType()), QByteArray::fromStdString(update.getVersion()),
        QByteArray::fromStdString(delta.fromVersion), qint64(delta.integrity.size),
        QByteArray::fromStdString(delta.integrity.sha256));
}

Update PackageVerifier::deltaPackage(const Update &update, const Update::Delta &delta)
{
    return Update(update.getProject(), update.getName(), update.getType(), update.getVersion(),
                  update.getDescription(), update.getCopyrights(), update.getAuthor(),
                  update.getWebpage(), update.getEmail(), update.getChangelog(), delta.link,
                  update.isCritical(), update.getTimestamp(), delta.integrity);
}
