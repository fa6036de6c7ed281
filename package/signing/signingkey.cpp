// Ed25519 keys through libsodium; the PEM wrapping of RFC 8410 done by hand, as it is fixed.
#include "signingkey.h"

#include <QFile>

#include <sodium.h>

namespace {

// The DER header of an RFC 8410 private key: a version-0 PKCS#8 PrivateKeyInfo with the
// algorithm id-Ed25519 (1.3.101.112), followed by the OCTET STRING of the 32-byte seed.
const QByteArray derHeader = QByteArray::fromHex("302e020100300506032b657004220420");
constexpr int seedBytes = crypto_sign_SEEDBYTES;
const QByteArray pemBegin = "-----BEGIN PRIVATE KEY-----";
const QByteArray pemEnd = "-----END PRIVATE KEY-----";
// A key file is a few lines; anything much larger is not one.
constexpr qint64 maxKeyFileBytes = 64 * 1024;

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

void wipe(QByteArray &array)
{
    if (!array.isEmpty())
        sodium_memzero(array.data(), size_t(array.size()));
}

// The seed inside a PEM text, or an empty array when the text is not such a key.
QByteArray seedFromPem(const QByteArray &text)
{
    const qsizetype begin = text.indexOf(pemBegin);
    const qsizetype end = text.indexOf(pemEnd);
    if (begin < 0 || end < begin)
        return {};
    QByteArray body = text.mid(begin + pemBegin.size(), end - begin - pemBegin.size());
    body.replace('\n', QByteArray()).replace('\r', QByteArray());
    auto decoded =
        QByteArray::fromBase64Encoding(body.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    wipe(body);
    if (!decoded || decoded.decoded.size() != derHeader.size() + seedBytes ||
        !decoded.decoded.startsWith(derHeader)) {
        wipe(decoded.decoded);
        return {};
    }
    const QByteArray seed = decoded.decoded.mid(derHeader.size());
    wipe(decoded.decoded);
    return seed;
}

} // namespace

SigningKey::~SigningKey()
{
    wipe(secretBytes);
}

bool SigningKey::setSeed(const QByteArray &seed, QString &error)
{
    if (sodium_init() < 0) {
        error = QStringLiteral("the signature library libsodium cannot be started");
        return false;
    }
    publicBytes = QByteArray(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    secretBytes = QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_seed_keypair(bytes(publicBytes), bytes(secretBytes), bytes(seed));
    return true;
}

bool SigningKey::generate(QString &error)
{
    if (sodium_init() < 0) {
        error = QStringLiteral("the signature library libsodium cannot be started");
        return false;
    }
    QByteArray seed(seedBytes, Qt::Uninitialized);
    randombytes_buf(seed.data(), size_t(seed.size()));
    const bool made = setSeed(seed, error);
    wipe(seed);
    return made;
}

bool SigningKey::load(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the signing key %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text = file.read(maxKeyFileBytes + 1);
    QByteArray seed = text.size() <= maxKeyFileBytes ? seedFromPem(text) : QByteArray();
    wipe(text);
    if (seed.isEmpty()) {
        error = QStringLiteral("the signing key %1 is not an unencrypted Ed25519 private key in "
                               "PEM form (as \"vorn-mkpackage --make-key-pair\" or \"openssl "
                               "genpkey -algorithm ed25519\" write it)")
                    .arg(path);
        return false;
    }
    const bool set = setSeed(seed, error);
    wipe(seed);
    return set;
}

bool SigningKey::save(const QString &path, QString &error) const
{
    QByteArray der = derHeader + secretBytes.left(seedBytes);
    QByteArray text = pemBegin + '\n' + der.toBase64() + '\n' + pemEnd + '\n';
    wipe(der);
    QFile file(path);
    // NewOnly creates with O_EXCL: an existing file or a planted link is never written through.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                   QFile::ReadOwner | QFile::WriteOwner) &&
                         file.write(text) == text.size() && file.flush();
    wipe(text);
    if (!written) {
        error = QStringLiteral("cannot write the private key %1: %2").arg(path, file.errorString());
        if (file.isOpen())
            file.remove();
        return false;
    }
    return true;
}

QString SigningKey::publicKey() const
{
    return QString::fromLatin1(publicBytes.toBase64());
}

QByteArray SigningKey::sign(const QByteArray &text) const
{
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(bytes(signature), nullptr, bytes(text), size_t(text.size()),
                         bytes(secretBytes));
    return signature.toBase64();
}

bool SigningKey::isReadableByOthers(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return (QFile::permissions(path) & others) != 0;
}
