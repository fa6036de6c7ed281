// A temporary world for one update package.
#include "packagefixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

PackageFixture::PackageFixture(const std::string &name, const std::string &type,
                               const std::string &link, const std::string &project)
    : update(project, name, type, "1.0", "description", "copyrights", "author", "webpage", "email",
             "changelog", link, false, 0)
{
    QDir().mkpath(downloadDir());
}

QString PackageFixture::workDir() const
{
    return downloadDir() + "/" + QString::fromStdString(update.getName());
}

QString PackageFixture::archivePath() const
{
    const QUrl link(QString::fromStdString(update.getLink()));
    return QDir::cleanPath(downloadDir() + "/" + link.path(QUrl::FullyDecoded));
}

bool PackageFixture::writeArchive(const QList<Entry> &entries) const
{
    QDir().mkpath(QFileInfo(archivePath()).absolutePath());
    ZipWriter zip(archivePath());
    for (const Entry &entry : entries) {
        const bool ok = entry.name.endsWith('/')
                            ? zip.addDirectory(entry.name)
                            : zip.addFile(entry.name, entry.content, entry.method);
        if (!ok)
            return false;
    }
    return zip.close();
}

bool PackageFixture::writeFile(const QString &path, const QByteArray &content, int mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (file.write(content) != content.size())
        return false;
    file.close();
    const QFile::Permissions permissions = QFile::Permissions::fromInt(
        (((mode >> 6) & 7) << 12) | (((mode >> 3) & 7) << 4) | (mode & 7));
    return file.setPermissions(permissions);
}

QByteArray PackageFixture::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

QStringList PackageFixture::files(const QString &dir)
{
    QStringList lines;
    const QDir root(dir);
    QDirIterator entries(dir, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        lines.append(root.relativeFilePath(path) + "=" + QString::fromLatin1(readFile(path)));
    }
    lines.sort();
    return lines;
}
