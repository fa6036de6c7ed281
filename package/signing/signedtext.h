// The text that a publisher signs for a package and the updater verifies: project, name, type,
// version, size in decimal and the SHA-256 digest in lower-case hexadecimal, each followed by a
// line feed, as UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

class SignedText
{
public:
    // sha256Hex is the digest as hexadecimal text, in either case.
    [[nodiscard]] static QByteArray of(const QByteArray &project, const QByteArray &name,
                                       const QByteArray &type, const QByteArray &version,
                                       qint64 size, const QByteArray &sha256Hex);

    // The text signed for a delta package: the line "vorn-delta", then the component's identity,
    // the version it produces and the version it applies to, its size and its digest, each
    // followed by a line feed. Its first line and its eight lines keep it from ever reading as a
    // package's text, so a delta's signature cannot pass for a full package's.
    [[nodiscard]] static QByteArray ofDelta(const QByteArray &project, const QByteArray &name,
                                            const QByteArray &type, const QByteArray &version,
                                            const QByteArray &fromVersion, qint64 size,
                                            const QByteArray &sha256Hex);
};
