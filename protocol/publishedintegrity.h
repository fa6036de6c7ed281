// The forms of what a publisher states about a package (its size, SHA-256 digest and
// signature), as the update server accepts them into its catalogue and the updater reads them
// from a reply: one definition, so that nothing one side lets through is refused by the other.
#pragma once

#include <QStringView>

#include <optional>

class PublishedIntegrity
{
public:
    static constexpr int SignatureBytes = 64;

    // A size in bytes: decimal digits only, below 2^64. No value for anything else (a sign, a
    // blank, an empty text).
    [[nodiscard]] static std::optional<quint64> sizeOf(QStringView text);
    // A digest: 64 hexadecimal digits, in either case.
    [[nodiscard]] static bool isSha256(QStringView text);
    // An Ed25519 signature as base64: only the canonical text (padded, without line breaks) of
    // 64 bytes, the one form that decodes and encodes back to itself.
    [[nodiscard]] static bool isSignature(QStringView text);
};
