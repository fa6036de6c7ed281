// What the publisher states about a written package so that the updater can check what it
// receives: its size, its SHA-256 digest and, when signed, an Ed25519 signature.
#pragma once

#include "packageplan.h"

#include <QByteArray>
#include <QString>

struct PackageFacts
{
    quint64 size = 0;
    // 64 lower-case hexadecimal digits.
    QByteArray sha256;
    // Standard base64; empty when the package is not signed.
    QByteArray signature;

    // Reads the file through a fixed buffer for its size and digest.
    [[nodiscard]] bool measure(const QString &path, QString &error);

    // The text that the updater checks the signature over: project, name, type, version, size
    // in decimal and the digest, each ended by a line feed, as UTF-8. The identity must hold
    // no line feed and no blanks around it (the update server drops them) to match what the
    // updater reads.
    QByteArray signedText(const PackageIdentity &identity, const QString &version) const;

    // The text signed for a delta package from fromVersion to version (SignedText::ofDelta).
    QByteArray deltaSignedText(const PackageIdentity &identity, const QString &version,
                               const QString &fromVersion) const;

    // The three elements as the update server sends them, to paste into a description file.
    QByteArray elements() const;
};
