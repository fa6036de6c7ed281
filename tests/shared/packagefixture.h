// A temporary world for one update package: an install root of each kind, a download
// directory, the update record, and helpers to write the package archive and to read trees
// back. The package gets its roots from roots(), never from the environment.
#pragma once

#include "installroots.h"
#include "update.h"
#include "zipwriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PackageFixture
{
public:
    struct Entry
    {
        QByteArray name;
        QByteArray content;
        ZipWriter::Method method = ZipWriter::Deflated;
    };

    // Creates the download directory; neither root exists until a test puts something there.
    explicit PackageFixture(const std::string &name = "chat", const std::string &type = "plugin",
                            const std::string &link = "http://127.0.0.1/chat.zip",
                            const std::string &project = "vornim");
    PackageFixture(const PackageFixture &) = delete;
    PackageFixture &operator=(const PackageFixture &) = delete;

    [[nodiscard]] bool isValid() const { return temp.isValid(); }

    QString path() const { return temp.path(); }
    // The messenger's install root, without "vorn" in it until a test writes one.
    QString appRoot() const { return temp.path() + "/app"; }
    QString pluginRoot() const { return temp.path() + "/plugins"; }
    // appRoot() and pluginRoot(), as start-up hands them to the engine.
    [[nodiscard]] InstallRoots roots() const { return {appRoot(), pluginRoot()}; }
    QString downloadDir() const { return temp.path() + "/vupdates"; }
    // Where the package extracts and keeps its backups, with single separators.
    QString workDir() const;
    QString unwindDir() const { return workDir() + "/unwind"; }
    // The archive's file below downloadDir(), named by the link's decoded path, cleaned.
    QString archivePath() const;

    // Writes the archive at archivePath(); names ending in "/" become directory entries.
    [[nodiscard]] bool writeArchive(const QList<Entry> &entries) const;

    // Writes a file with the given content and mode, creating its directories.
    [[nodiscard]] static bool writeFile(const QString &path, const QByteArray &content,
                                        int mode = 0644);
    static QByteArray readFile(const QString &path);
    // "relative/path=content" for every file below dir, sorted.
    static QStringList files(const QString &dir);

    Update update;

private:
    QTemporaryDir temp;
};
