// Verifying the update server's signed reply.
#include "replyverifier.h"

#include "replysignedtext.h"

#include <QDateTime>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>

namespace {

QByteArray fromBase64(const QByteArray &text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// A time of the signed text: decimal digits only, so that the text rebuilt from it is the one
// that was signed.
std::optional<qint64> timeOf(const QByteArray &text)
{
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern("[0-9]{1,18}"));
    if (!decimal.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

QString isoTime(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// What a box may name of a key that the reply gives: a key is 44 characters.
QString shownKey(const QByteArray &key)
{
    return QString::fromUtf8(key.left(64));
}

} // namespace

ReplyVerifier::ReplyVerifier(const QStringList &publicKeys)
{
    const bool libraryReady = sodium_init() >= 0;
    for (const QString &text : publicKeys) {
        const QByteArray key = fromBase64(text.toLatin1());
        if (libraryReady && key.size() == crypto_sign_PUBLICKEYBYTES &&
            crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char *>(key.data())))
            keys.push_back(key);
    }
}

Outcome ReplyVerifier::verify(const QByteArray &query,
                              const UpdateReplyReader::Signature &signature,
                              const std::vector<Update> &offered, qint64 now,
                              std::optional<qint64> newestAccepted) const
{
    if (!signature.present)
        return Outcome::failure(Outcome::ReplyUnsigned);
    const QByteArray key = fromBase64(signature.key);
    if (!knows(key))
        return Outcome::failure(Outcome::ReplyKeyUnknown, shownKey(signature.key));
    const std::optional<qint64> issued = timeOf(signature.issued);
    const std::optional<qint64> expires = timeOf(signature.expires);
    if (!issued || !expires)
        return Outcome::failure(Outcome::ReplySignatureInvalid);
    ReplySignedText text(signature.query, *issued, *expires);
    for (const Update &update : offered)
        text.addOffer(update);
    if (!verifies(key, text.text(), signature.signature))
        return Outcome::failure(Outcome::ReplySignatureInvalid);
    if (signature.query.toLower() != ReplySignedText::queryDigest(query))
        return Outcome::failure(Outcome::ReplyForAnotherQuery);
    if (now >= *expires) {
        Outcome expired = Outcome::failure(Outcome::ReplyExpired);
        expired.reason = isoTime(*expires);
        return expired;
    }
    if (newestAccepted && *issued < *newestAccepted - ReplicaClockMarginSeconds) {
        Outcome outdated =
            Outcome::failure(Outcome::ReplyOutdated, QString(), isoTime(*newestAccepted));
        outdated.reason = isoTime(*issued);
        return outdated;
    }
    return Outcome();
}

qint64 ReplyVerifier::acceptedTimeOf(const UpdateReplyReader::Signature &signature, qint64 now)
{
    return std::min(timeOf(signature.issued).value_or(0), now + ReplicaClockMarginSeconds);
}

bool ReplyVerifier::knows(const QByteArray &key) const
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool ReplyVerifier::verifies(const QByteArray &key, const QByteArray &text,
                             const QByteArray &signature)
{
    const QByteArray bytes = fromBase64(signature);
    if (bytes.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(bytes.data()),
                                       reinterpret_cast<const unsigned char *>(text.data()),
                                       size_t(text.size()),
                                       reinterpret_cast<const unsigned char *>(key.data())) == 0;
}
