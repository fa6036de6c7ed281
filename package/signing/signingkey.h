// An Ed25519 signing key of the publisher, kept in a PKCS#8 PEM file: the form that
// "openssl genpkey -algorithm ed25519" writes, so that either tool can make or read it. The
// package key signs packages in vorn-mkpackage; the update server's reply key signs replies.
#pragma once

#include <QByteArray>
#include <QString>

class SigningKey
{
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // A fresh random key. False, with the reason, when the library cannot be started.
    [[nodiscard]] bool generate(QString &error);
    // Reads the key file. False, with a reason naming the file, when it cannot be read or is
    // not an unencrypted Ed25519 private key; the key is then unusable.
    [[nodiscard]] bool load(const QString &path, QString &error);
    // Writes the key file with mode 0600; never replaces an existing file (or link).
    [[nodiscard]] bool save(const QString &path, QString &error) const;

    // The 32-byte public key as standard base64, the form the updater is built with.
    QString publicKey() const;
    // The detached Ed25519 signature over text as standard base64 (88 characters).
    QByteArray sign(const QByteArray &text) const;

    // Whether users other than the owner have any access to the file, which a private key
    // should not allow.
    static bool isReadableByOthers(const QString &path);

private:
    [[nodiscard]] bool setSeed(const QByteArray &seed, QString &error);

    QByteArray publicBytes;
    QByteArray secretBytes;
};
