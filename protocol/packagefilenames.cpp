// The name rules of a package's files shared by the updater and the package writer.
#include "packagefilenames.h"

bool PackageFileNames::isUpdaterName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(UpdaterPrefix));
}

QString PackageFileNames::removalPrefix(const QString &project, const QString &name,
                                        const QString &type)
{
    return QStringLiteral("%1_%2_%3").arg(project, name, type);
}
