// The naming rule that ties a download link to the package's archive and manifest.
#include "packagelink.h"

#include "pathguard.h"
#include "recordtext.h"

namespace {

const QLatin1String ArchiveSuffix(".zip");
const QLatin1String ManifestSuffix(".xml");
const QLatin1String HttpScheme("http");

} // namespace

PackageLink::PackageLink(const std::string &link)
    : address(RecordText::of(link), QUrl::TolerantMode)
{
}

PackageLink::PackageLink(const QString &link, QUrl::ParsingMode mode)
    : address(link, mode)
{
}

bool PackageLink::hasServer() const
{
    return address.isValid() && !address.host().isEmpty();
}

bool PackageLink::isHttpAddress() const
{
    return hasServer() && address.scheme() == HttpScheme;
}

QString PackageLink::archiveName() const
{
    QString path = address.path(QUrl::FullyDecoded);
    while (path.startsWith('/'))
        path.remove(0, 1);
    return path;
}

QString PackageLink::archivePath(const QString &downloadDir) const
{
    return PathGuard::join(downloadDir, archiveName());
}

// The installer has always cut four characters whatever they were; a link whose path does not
// end in ".zip" keeps that rule, so that its package fails to find its manifest as before.
QString PackageLink::manifestEntry() const
{
    return archiveName().chopped(qMin<qsizetype>(4, archiveName().size())) + ManifestSuffix;
}

QString PackageLink::manifestName(const QString &archiveName)
{
    if (!isArchiveName(archiveName))
        return QString();
    return archiveName.chopped(ArchiveSuffix.size()) + ManifestSuffix;
}

bool PackageLink::isArchiveName(const QString &archiveName)
{
    return archiveName.size() > ArchiveSuffix.size() && archiveName.endsWith(ArchiveSuffix);
}
