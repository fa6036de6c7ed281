// Checks a package against what its publisher states about it.
#include "packageverifier.h"

#include "publishedintegrity.h"
#include "recordtext.h"
#include "signedtext.h"
#include "update.h"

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

bool PackageVerifier::checkPublished(const Update &update, Outcome *problem) const
{
    if (!update.getSha256().empty() &&
        !PublishedIntegrity::isSha256(QString::fromStdString(update.getSha256()))) {
        *problem = Outcome::about(Outcome::DigestMalformed, nameOf(update));
        return false;
    }
    if (!keyRequired)
        return true;
    const QString missing = missingElement(update);
    if (!missing.isEmpty()) {
        *problem = Outcome::about(Outcome::PublishedFactMissing, nameOf(update));
        problem->target = missing;
        return false;
    }
    return checkSignature(update, update.getSignature(), signedText(update), problem);
}

bool PackageVerifier::checkPublishedDelta(const Update &update, const Update::Delta &delta,
                                          Outcome *problem) const
{
    if (!keyRequired)
        return true;
    if (delta.integrity.signature.empty()) {
        *problem = Outcome::about(Outcome::DeltaUnusable, nameOf(update));
        problem->reason = QStringLiteral("the update server published no signature for it, and "
                                         "this updater accepts only signed packages");
        return false;
    }
    if (delta.fromVersion.find('\n') != std::string::npos) {
        *problem = Outcome::about(Outcome::DeltaUnusable, nameOf(update));
        problem->reason = QStringLiteral("its from-version holds a line break");
        return false;
    }
    return checkSignature(update, delta.integrity.signature, signedText(update, delta), problem);
}

bool PackageVerifier::checkSignature(const Update &update, const std::string &published,
                                     const QByteArray &text, Outcome *problem) const
{
    const QString name = nameOf(update);
    if (!libraryReady) {
        *problem = Outcome::about(Outcome::SignatureLibraryUnusable, name);
        return false;
    }
    if (keys.isEmpty()) {
        *problem = Outcome::about(Outcome::UpdateKeyUnreadable, name);
        return false;
    }
    const QByteArray signature = fromBase64(published);
    if (signature.size() != crypto_sign_BYTES) {
        *problem = Outcome::about(Outcome::SignatureMalformed, name);
        return false;
    }
    // One field per line: a line feed inside a field would let one identity pass for another.
    for (const std::string *field :
         {&update.getProject(), &update.getName(), &update.getType(), &update.getVersion()}) {
        if (field->find('\n') != std::string::npos) {
            *problem = Outcome::about(Outcome::SignedFieldLineBreak, name);
            return false;
        }
    }
    if (!signedByAnyKey(signature, text)) {
        *problem = Outcome::about(Outcome::SignatureMismatch, name);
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

bool PackageVerifier::checkArriving(const Update &update, qint64 received, Outcome *problem) const
{
    if (!update.hasSize()) {
        if (received <= unpublishedLimit)
            return true;
        *problem = Outcome::about(Outcome::UnpublishedTooLarge, nameOf(update));
        problem->limit = unpublishedLimit;
        return false;
    }
    if (quint64(received) <= update.getSize())
        return true;
    *problem = Outcome::about(Outcome::LargerThanPublished, nameOf(update));
    problem->limit = qint64(update.getSize());
    return false;
}

bool PackageVerifier::checkReceived(const Update &update, qint64 size, const QByteArray &sha256,
                                    Outcome *problem) const
{
    if (update.hasSize() && quint64(size) != update.getSize()) {
        *problem = Outcome::about(Outcome::SizeMismatch, nameOf(update));
        problem->amount = size;
        problem->limit = qint64(update.getSize());
        return false;
    }
    if (!update.getSha256().empty() && sha256.toHex() != lowerHex(update.getSha256())) {
        *problem = Outcome::about(Outcome::DigestMismatch, nameOf(update));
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
