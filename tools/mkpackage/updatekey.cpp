// Reading the updaters' public key from the command line.
#include "updatekey.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

namespace {

// A key file is one line; anything much larger is not one.
constexpr qint64 maxKeyFileBytes = 4096;

// The text is accepted only if it decodes without error, decodes to exactly
// crypto_sign_PUBLICKEYBYTES, and encodes back to the very same text, so unpadded or otherwise
// non-canonical spellings of the same bytes are refused. libsodium is initialised only after these
// cheap checks pass, and then the bytes must be a valid point of the Ed25519 curve.
bool isPublicKey(const QByteArray &text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == crypto_sign_PUBLICKEYBYTES &&
           decoded.decoded.toBase64() == text && sodium_init() >= 0 &&
           crypto_core_ed25519_is_valid_point(
               reinterpret_cast<const unsigned char *>(decoded.decoded.constData()));
}

} // namespace

namespace UpdateKey {

bool read(const QString &value, QString &publicKey, QString &error)
{
    QByteArray text = value.toLatin1();
    QString source = QStringLiteral("the public key \"%1\"").arg(value);
    // A value that names an existing path is always read as a file, even if it would also be valid
    // key text.
    if (QFileInfo::exists(value)) {
        QFile file(value);
        if (!file.open(QIODevice::ReadOnly)) {
            error =
                QStringLiteral("cannot read the public key %1: %2").arg(value, file.errorString());
            return false;
        }
        // At most maxKeyFileBytes are read, and surrounding whitespace such as the final newline
        // is trimmed before the check.
        text = file.read(maxKeyFileBytes).trimmed();
        source = QStringLiteral("the public key file %1").arg(value);
    }
    if (!isPublicKey(text)) {
        error = QStringLiteral("%1 is not the base64 text of an Ed25519 public key (44 "
                               "characters ending in \"=\", as in the .pub file that "
                               "--make-key-pair writes)")
                    .arg(source);
        return false;
    }
    // publicKey is assigned only on success and is left as it was on every failure.
    publicKey = QString::fromLatin1(text);
    return true;
}

} // namespace UpdateKey
