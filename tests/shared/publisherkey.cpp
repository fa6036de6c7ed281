// A publisher's Ed25519 key pair for tests.
#include "publisherkey.h"

#include <QtGlobal>

#include <sodium.h>

PublisherKey::PublisherKey()
    : publicBytes(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized)
    , secretBytes(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized)
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot be started");
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicBytes.data()),
                        reinterpret_cast<unsigned char *>(secretBytes.data()));
}

QString PublisherKey::publicKey() const
{
    return QString::fromLatin1(publicBytes.toBase64());
}

QByteArray PublisherKey::sign(const QByteArray &text) const
{
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(text.constData()),
                         size_t(text.size()),
                         reinterpret_cast<const unsigned char *>(secretBytes.constData()));
    return signature.toBase64();
}

QByteArray PublisherKey::signPackage(const QByteArray &project, const QByteArray &name,
                                     const QByteArray &type, const QByteArray &version,
                                     quint64 size, const QByteArray &sha256Hex) const
{
    return sign(project + '\n' + name + '\n' + type + '\n' + version + '\n' +
                QByteArray::number(size) + '\n' + sha256Hex.toLower() + '\n');
}
