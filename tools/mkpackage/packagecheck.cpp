// The check of an entry and its archive before publishing.
#include "packagecheck.h"

#include "archivereader.h"
#include "catalogue.h"
#include "catalogueentry.h"
#include "packagefacts.h"
#include "packagelink.h"
#include "packageverifier.h"
#include "recordtext.h"
#include "update.h"

#include <QFileInfo>
#include <QXmlStreamReader>

#include <vector>

namespace {

// The manifest is a list of file names; a much larger entry is not one.
constexpr int maxManifestBytes = 16 * 1024 * 1024;

// The manifest's bytes, or a null array when the archive holds no entry of that name or it
// cannot be read.
QByteArray readEntry(ArchiveReader &archive, const QString &name)
{
    if (!archive.isOpen())
        return {};
    do {
        const ArchiveReader::Entry entry = archive.currentEntry();
        if (!entry.readable || entry.nameTooLong || entry.name != name)
            continue;
        QByteArray bytes("");
        char buffer[64 * 1024];
        int count = 0;
        if (!archive.openEntry())
            return {};
        while ((count = archive.readEntry(buffer, sizeof buffer)) > 0 &&
               bytes.size() <= maxManifestBytes)
            bytes.append(buffer, count);
        const bool intact = archive.closeEntry() && count == 0;
        return intact ? bytes : QByteArray();
    } while (archive.goToNext() == ArchiveReader::Next::Entry);
    return {};
}

// The manifest's "package" attributes as project, name and type, or nothing without them.
QStringList manifestIdentity(const QByteArray &manifest)
{
    QXmlStreamReader reader(manifest);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("package")) {
            const QXmlStreamAttributes a = reader.attributes();
            return {a.value("project").toString(), a.value("name").toString(),
                    a.value("type").toString()};
        }
    }
    return {};
}

} // namespace

PackageCheck::PackageCheck(const QString &entryPath, const QString &archivePath,
                           const QString &publicKey)
    : entryPath(entryPath)
    , archivePath(archivePath)
    , publicKey(publicKey)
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
    const Update &update = read.front();
    const QString identity =
        RecordText::of(update.getProject()) + '/' + RecordText::of(update.getName()) + '/' +
        RecordText::of(update.getType()) + ' ' + RecordText::of(update.getVersion());
    const QString link = RecordText::of(update.getLink());
    found << QStringLiteral("entry %1: %2 at %3").arg(entryPath, identity, link);
    checkLink(link);

    PackageFacts facts;
    if (!facts.measure(archivePath, problem)) {
        failed << problem;
        return false;
    }
    found << QStringLiteral("archive %1: %2 bytes, sha256 %3")
                 .arg(archivePath, QString::number(facts.size), QString::fromLatin1(facts.sha256));
    checkManifest(PackageLink(update.getLink()).manifestEntry(),
                  {RecordText::of(update.getProject()), RecordText::of(update.getName()),
                   RecordText::of(update.getType())});

    if (!update.hasSize() || update.getSha256().empty())
        failed << QStringLiteral("the catalogue entry %1 publishes no size or no sha256: the "
                                 "updater could not check the download")
                      .arg(entryPath);
    // The updater's own checks, after the download and before it; both are reported, as an
    // entry edited by hand may fail either.
    const PackageVerifier verifier(publicKey.isEmpty() ? QStringList() : QStringList{publicKey}, 0);
    const QString refused = QStringLiteral("the updater would refuse %1 as %2 describes it: %3");
    if (!verifier.checkReceived(update, qint64(facts.size), QByteArray::fromHex(facts.sha256),
                                &problem))
        failed << refused.arg(archivePath, entryPath, problem);
    if (!verifier.checkPublished(update, &problem))
        failed << refused.arg(archivePath, entryPath, problem);
    else if (!publicKey.isEmpty())
        found << QStringLiteral("signature verifies with the public key %1").arg(publicKey);
    else if (!update.getSignature().empty())
        found << QStringLiteral("signature not checked: give --public-key with the key the "
                                "updaters are built with");
    return failed.isEmpty();
}

void PackageCheck::checkLink(const QString &link)
{
    const QString problem = CatalogueEntry::linkProblem(link, QFileInfo(archivePath).fileName());
    if (!problem.isEmpty())
        failed << QStringLiteral("the catalogue entry %1 does not name the archive %2: %3")
                      .arg(entryPath, archivePath, problem);
}

void PackageCheck::checkManifest(const QString &manifestName, const QStringList &identity)
{
    ArchiveReader archive(archivePath);
    const QByteArray manifest = readEntry(archive, manifestName);
    if (manifest.isNull()) {
        failed << QStringLiteral("the archive %1 holds no readable manifest %2, where the "
                                 "updater looks for it by the link's path")
                      .arg(archivePath, manifestName);
        return;
    }
    const QStringList carried = manifestIdentity(manifest);
    if (carried != identity)
        failed << QStringLiteral("the archive %1 is the package of %2, not of %3 as the entry "
                                 "says")
                      .arg(archivePath, carried.join('/'), identity.join('/'));
}
