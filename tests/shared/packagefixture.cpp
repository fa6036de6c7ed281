// A temporary world for one update package.
#include "packagefixture.h"

#include "vornupdatepackage.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

PackageFixture::PackageFixture(const std::string &name, const std::string &type,
                               const std::string &link, const std::string &project)
    : update(project, name, type, "1.0", "description", "copyrights", "author", "webpage", "email",
             "changelog", link, false, 0)
{
    QDir().mkpath(downloadDir());
    QDir().mkpath(stateDir());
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

InstallTransaction &PackageFixture::transaction()
{
    if (!run) {
        run = std::make_unique<InstallTransaction>(stateDir());
        // The install that follows fails too; this says why.
        if (!run->begin())
            qWarning() << "cannot begin the run:" << run->errorString();
    }
    return *run;
}

Outcome PackageFixture::installRun(VornUpdatePackage &package, QStringList &log)
{
    Outcome outcome = package.install(downloadDir(), transaction(), log);
    if (outcome.succeeded()) {
        if (!run->commit()) {
            outcome = Outcome::failure(Outcome::StateUnusable, run->failedPath());
            outcome.reason = run->errorString();
            qWarning() << "cannot commit the run:" << outcome.reason;
        }
    } else {
        for (const InstallTransaction::Failure &failure : run->rollBack())
            qWarning() << "not restored:" << failure.path << failure.reason;
    }
    run.reset();
    return outcome;
}

QStringList PackageFixture::runEntries(const QString &root)
{
    QStringList paths;
    const QDir rootDir(root);
    QDirIterator entries(root,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString relative = rootDir.relativeFilePath(entries.next());
        const QStringList names = relative.split('/');
        if (std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
                return name.startsWith(QLatin1String(".vornupdater-"));
            }))
            paths.append(relative);
    }
    paths.sort();
    return paths;
}

QStringList PackageFixture::journals() const
{
    return QDir(stateDir()).entryList({"*.journal"}, QDir::Files | QDir::Hidden, QDir::Name);
}
