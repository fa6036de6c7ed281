// Checks a package against what its publisher states about it: before the download, that the
// statements can be read and, when the updater carries an update key, that they are signed;
// after it, that the bytes received are the bytes published.
#pragma once

#include "outcome.h"
#include "update.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class PackageVerifier
{
public:
    // publicKeys are the base64 texts of Ed25519 public keys; a signature by any of them passes,
    // so that packages signed with a new key and with the key it replaces both install while
    // the publisher rotates. None means that packages need no signature: a published signature
    // is ignored and only a published size and digest are checked. A key that cannot be read
    // refuses every package, as the build is broken. A package without a published size may
    // grow to unpublishedLimit bytes.
    PackageVerifier(const QStringList &publicKeys, qint64 unpublishedLimit);

    // Before anything of the package is fetched. False, with the failure, when its published digest
    // is malformed, or, with a key, when its size, digest or signature is missing or the signature
    // does not verify.
    [[nodiscard]] bool checkPublished(const Update &update, Outcome *problem) const;
    // The same before a delta of update is fetched, whose size and digest the reply reader has
    // already required: with a key, false when its signature is missing or does not verify over
    // its text (SignedText::ofDelta). A delta is then downloaded and checked by the two checks
    // below as the package deltaPackage() makes of it.
    [[nodiscard]] bool checkPublishedDelta(const Update &update, const Update::Delta &delta,
                                           Outcome *problem) const;
    // While the package streams in: false once more bytes have arrived than were published, or,
    // with no size published, than the limit for such packages.
    [[nodiscard]] bool checkArriving(const Update &update, qint64 received, Outcome *problem) const;
    // After the whole package has arrived: its size and its SHA-256 digest (raw bytes) against
    // the published ones, where published.
    [[nodiscard]] bool checkReceived(const Update &update, qint64 size, const QByteArray &sha256,
                                     Outcome *problem) const;

    // The text that the publisher signs: project, name, type, version, size in decimal and the
    // digest in lower-case hexadecimal, each followed by a line feed, as UTF-8.
    static QByteArray signedText(const Update &update);
    static QByteArray signedText(const Update &update, const Update::Delta &delta);
    // The update with the delta's link and published facts in place of the package's.
    static Update deltaPackage(const Update &update, const Update::Delta &delta);

private:
    [[nodiscard]] bool checkSignature(const Update &update, const std::string &published,
                                      const QByteArray &text, Outcome *problem) const;
    [[nodiscard]] bool signedByAnyKey(const QByteArray &signature, const QByteArray &text) const;

    bool keyRequired = false;
    qint64 unpublishedLimit = 0;
    // The raw 32-byte keys; empty when one of the configured ones cannot be read.
    QList<QByteArray> keys;
    bool libraryReady = false;
};
