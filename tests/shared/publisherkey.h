// A publisher's Ed25519 key pair for tests, made fresh for each object: it signs a package's
// identity, size and digest the way the publisher's tools do, so that tests can publish valid,
// foreign and mismatched signatures.
#pragma once

#include <QByteArray>
#include <QString>

class PublisherKey
{
public:
    PublisherKey();

    // The public key as base64 text, the form the updater is built with.
    QString publicKey() const;
    // A base64 detached signature over text.
    QByteArray sign(const QByteArray &text) const;
    // The signature over "project\nname\ntype\nversion\nsize\nsha256\n", the digest in
    // lower-case hexadecimal and the size in decimal.
    QByteArray signPackage(const QByteArray &project, const QByteArray &name,
                           const QByteArray &type, const QByteArray &version, quint64 size,
                           const QByteArray &sha256Hex) const;

private:
    QByteArray publicBytes;
    QByteArray secretBytes;
};
