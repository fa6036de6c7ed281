// The check of an entry and its archive before publishing.
#include "packagecheck.h"

#include "archivereader.h"
#include "catalogue.h"
#include "catalogueentry.h"
#include "downloadmessages.h"
#include "manifestelements.h"
#include "packagefacts.h"
#include "packagelink.h"
#include "packageverifier.h"
#include "recordtext.h"
#include "signedtext.h"
#include "update.h"

#include <QFileInfo>
#include <QXmlStreamReader>

#include <sodium.h>

#include <vector>

namespace {

// The manifest is a list of file names; a much larger entry is not one.
constexpr int maxManifestBytes = 16 * 1024 * 1024;

// The manifest's bytes, or a null array when the archive holds no entry of that name or it
// cannot be read.
QByteArray readEntry(ArchiveReader &archive, const QString &name)
{
    // An archive that did not open reads as a null array, the same as a missing entry.
    if (!archive.isOpen())
        return {};
    // The current entry is examined before advancing, so the search starts wherever the reader
    // stands; a continue jumps to goToNext.
    do {
        const ArchiveReader::Entry entry = archive.currentEntry();
        if (!entry.readable || entry.nameTooLong || entry.name != name)
            continue;
        // Starts as an empty, non-null array, so an empty but intact entry is told apart from a
        // missing one, which checkManifest detects with isNull.
        QByteArray bytes("");
        char buffer[64 * 1024];
        int count = 0;
        if (!archive.openEntry())
            return {};
        // A negative count ends the loop as a read error. Once the bytes pass maxManifestBytes the
        // loop stops; if more data remained, the last count is positive and the entry is refused
        // as null.
        while ((count = archive.readEntry(buffer, sizeof buffer)) > 0 &&
               bytes.size() <= maxManifestBytes)
            bytes.append(buffer, count);
        // closeEntry runs whether or not the read finished; intact needs both a clean close and a
        // read that reached its end with zero.
        const bool intact = archive.closeEntry() && count == 0;
        return intact ? bytes : QByteArray();
    } while (archive.goToNext() == ArchiveReader::Next::Entry);
    return {};
}

// The manifest's "package" attributes as project, name and type, and from when given, or
// nothing without them.
QStringList manifestIdentity(const QByteArray &manifest, bool withFrom)
{
    QXmlStreamReader reader(manifest);
    // Returns the first package element the reader reaches; missing attributes become empty
    // strings rather than shortening the list.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String(ManifestElements::Package)) {
            const QXmlStreamAttributes a = reader.attributes();
            QStringList identity{
                a.value(QLatin1String(ManifestElements::ProjectAttribute)).toString(),
                a.value(QLatin1String(ManifestElements::NameAttribute)).toString(),
                a.value(QLatin1String(ManifestElements::TypeAttribute)).toString()};
            if (withFrom)
                identity << a.value(QLatin1String(ManifestElements::FromAttribute)).toString();
            return identity;
        }
    }
    // An empty list never equals the caller's identity of three or four parts, so a manifest
    // without a package element fails the comparison.
    return {};
}

// Whether the base64 signature verifies over text with the base64 public key.
bool verifies(const std::string &signature, const QByteArray &text, const QString &publicKey)
{
    // Malformed base64 decodes to an array of the wrong size, which the size checks refuse before
    // libsodium reads the buffers.
    const QByteArray rawSignature = QByteArray::fromBase64(QByteArray::fromStdString(signature));
    const QByteArray rawKey = QByteArray::fromBase64(publicKey.toLatin1());
    // sodium_init returns a negative value only on failure; zero or one both allow verification.
    return sodium_init() >= 0 && rawSignature.size() == crypto_sign_BYTES &&
           rawKey.size() == crypto_sign_PUBLICKEYBYTES &&
           crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char *>(rawSignature.constData()),
               reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()),
               reinterpret_cast<const unsigned char *>(rawKey.constData())) == 0;
}

} // namespace

PackageCheck::PackageCheck(const QString &entryPath, const QString &archivePath,
                           const QString &publicKey, const QString &deltaPath)
    : entryPath(entryPath)
    , archivePath(archivePath)
    , publicKey(publicKey)
    , deltaPath(deltaPath)
{
}

bool PackageCheck::run()
{
    std::vector<Update> read;
    QString problem;
    QStringList warnings;
    if (!Catalogue::readDescription(entryPath, read, problem, warnings)) {
        failed << QStringLiteral("the catalogue entry %1 would be refused by the update "
                                 "server: %2")
                      .arg(entryPath, problem);
        return false;
    }
    // Only the first update read is checked.
    const Update &update = read.front();
    const QString identity =
        RecordText::of(update.getProject()) + '/' + RecordText::of(update.getName()) + '/' +
        RecordText::of(update.getType()) + ' ' + RecordText::of(update.getVersion());
    const QString link = RecordText::of(update.getLink());
    found << QStringLiteral("entry %1: %2 at %3").arg(entryPath, identity, link);
    // Problems are collected in failed while the run continues, so one run reports every fault it
    // can find.
    checkLink(link);

    PackageFacts facts;
    // The run stops here because the later checks need the archive's size and hash.
    if (!facts.measure(archivePath, problem)) {
        failed << problem;
        return false;
    }
    found << QStringLiteral("archive %1: %2 bytes, sha256 %3")
                 .arg(archivePath, QString::number(facts.size), QString::fromLatin1(facts.sha256));
    // The manifest is looked up at the path derived from the link, and the expected identity has
    // three parts, so no from attribute is read.
    checkManifest(PackageLink(update.getLink()).manifestEntry(),
                  {RecordText::of(update.getProject()), RecordText::of(update.getName()),
                   RecordText::of(update.getType())},
                  archivePath);

    // Recorded as a failure, but the verifier checks still run and may report more.
    if (!update.hasSize() || update.getSha256().empty())
        failed << QStringLiteral("the catalogue entry %1 publishes no size or no sha256: the "
                                 "updater could not check the download")
                      .arg(entryPath);
    // The updater's own checks, after the download and before it; both are reported, as an
    // entry edited by hand may fail either.
    const PackageVerifier verifier(publicKey.isEmpty() ? QStringList() : QStringList{publicKey}, 0);
    const QString refused = QStringLiteral("the updater would refuse %1 as %2 describes it: %3");
    Outcome refusal;
    // facts.sha256 is hex text, so it is decoded to raw bytes for the verifier.
    if (!verifier.checkReceived(update, qint64(facts.size), QByteArray::fromHex(facts.sha256),
                                &refusal))
        failed << refused.arg(archivePath, entryPath, DownloadMessages::failure(refusal));
    // The found messages appear only when checkPublished passes: with a key the signature was
    // verified, without one a present signature was left unchecked.
    if (!verifier.checkPublished(update, &refusal))
        failed << refused.arg(archivePath, entryPath, DownloadMessages::failure(refusal));
    else if (!publicKey.isEmpty())
        found << QStringLiteral("signature verifies with the public key %1").arg(publicKey);
    else if (!update.getSignature().empty())
        found << QStringLiteral("signature not checked: give --public-key with the key the "
                                "updaters are built with");
    if (!deltaPath.isEmpty())
        checkDelta(update);
    // True only when no check, including the delta's, recorded a failure.
    return failed.isEmpty();
}

void PackageCheck::checkDelta(const Update &update)
{
    // The delta is matched by comparing the archive name in each link to the delta file's name;
    // the first match is used.
    const QString name = QFileInfo(deltaPath).fileName();
    const auto &deltas = update.getDeltas();
    const auto delta = std::find_if(deltas.begin(), deltas.end(), [&](const Update::Delta &d) {
        return PackageLink(d.link).archiveName() == name;
    });
    if (delta == deltas.end()) {
        failed << QStringLiteral("the catalogue entry %1 publishes no delta at a link to %2")
                      .arg(entryPath, name);
        return;
    }
    const QString from = QString::fromStdString(delta->fromVersion);
    found << QStringLiteral("delta from %1 at %2").arg(from, RecordText::of(delta->link));
    // A link problem is recorded, but the archive, manifest and signature checks still run.
    const QString linkProblem = CatalogueEntry::linkProblem(RecordText::of(delta->link), name);
    if (!linkProblem.isEmpty())
        failed << QStringLiteral("the delta from %1 in %2: %3").arg(from, entryPath, linkProblem);

    PackageFacts facts;
    QString problem;
    // Failures recorded before this point are kept when measuring fails.
    if (!facts.measure(deltaPath, problem)) {
        failed << problem;
        return;
    }
    found << QStringLiteral("delta archive %1: %2 bytes, sha256 %3")
                 .arg(deltaPath, QString::number(facts.size), QString::fromLatin1(facts.sha256));
    // The stated hash is compared with the measured one as text, byte for byte, together with the
    // size.
    if (delta->integrity.size != facts.size ||
        QByteArray::fromStdString(delta->integrity.sha256) != facts.sha256)
        failed << QStringLiteral("the delta from %1 in %2 states %3 bytes, sha256 %4, which is "
                                 "not the archive %5")
                      .arg(from, entryPath, QString::number(delta->integrity.size),
                           QString::fromStdString(delta->integrity.sha256), deltaPath);
    // The expected identity has four parts, so manifestIdentity also reads the from attribute and
    // requires it to match the delta's fromVersion.
    checkManifest(PackageLink(delta->link).manifestEntry(),
                  {RecordText::of(update.getProject()), RecordText::of(update.getName()),
                   RecordText::of(update.getType()), from},
                  deltaPath);
    // The signature is checked even after a size or hash mismatch, so every fault is reported.
    checkDeltaSignature(update, *delta);
}

void PackageCheck::checkDeltaSignature(const Update &update, const Update::Delta &delta)
{
    const QString from = QString::fromStdString(delta.fromVersion);
    // Without a key, signed and unsigned deltas both pass here; only a present signature is noted
    // as unchecked.
    if (publicKey.isEmpty()) {
        if (!delta.integrity.signature.empty())
            found << QStringLiteral("delta signature not checked: give --public-key");
        return;
    }
    if (delta.integrity.signature.empty()) {
        failed << QStringLiteral("the delta from %1 in %2 is not signed: an updater built with "
                                 "a key would pass it over for the full package")
                      .arg(from, entryPath);
        return;
    }
    // The signed text is rebuilt from the entry's fields; a change to any of them makes
    // verification fail.
    const QByteArray text = SignedText::ofDelta(
        QByteArray::fromStdString(update.getProject()), QByteArray::fromStdString(update.getName()),
        QByteArray::fromStdString(update.getType()), QByteArray::fromStdString(update.getVersion()),
        QByteArray::fromStdString(delta.fromVersion), qint64(delta.integrity.size),
        QByteArray::fromStdString(delta.integrity.sha256));
    if (verifies(delta.integrity.signature, text, publicKey))
        found << QStringLiteral("delta signature verifies with the public key %1").arg(publicKey);
    else
        failed << QStringLiteral("the signature of the delta from %1 in %2 does not verify with "
                                 "the public key %3")
                      .arg(from, entryPath, publicKey);
}

void PackageCheck::checkLink(const QString &link)
{
    // The link must name the archive by its file name, without its directory.
    const QString problem = CatalogueEntry::linkProblem(link, QFileInfo(archivePath).fileName());
    if (!problem.isEmpty())
        failed << QStringLiteral("the catalogue entry %1 does not name the archive %2: %3")
                      .arg(entryPath, archivePath, problem);
}

void PackageCheck::checkManifest(const QString &manifestName, const QStringList &identity,
                                 const QString &path)
{
    ArchiveReader archive(path);
    const QByteArray manifest = readEntry(archive, manifestName);
    if (manifest.isNull()) {
        failed << QStringLiteral("the archive %1 holds no readable manifest %2, where the "
                                 "updater looks for it by the link's path")
                      .arg(path, manifestName);
        return;
    }
    // For example, an identity of project, name, type and from has four parts, so withFrom is
    // true.
    const QStringList carried = manifestIdentity(manifest, identity.size() > 3);
    // Lists are compared in order; a manifest without a package element yields an empty list that
    // joins to an empty string in the message.
    if (carried != identity)
        failed << QStringLiteral("the archive %1 is the package of %2, not of %3 as the entry "
                                 "says")
                      .arg(path, carried.join('/'), identity.join('/'));
}
