// A temporary world for one update package: its own home directory (so a "plugin" package
// installs below it), a download directory, the update record, and helpers to write the
// package archive and to read trees back.
#pragma once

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

    // Points HOME at a fresh directory for the fixture's lifetime.
    explicit PackageFixture(const std::string &name = "chat", const std::string &type = "plugin",
                            const std::string &link = "http://127.0.0.1/chat.zip",
                            const std::string &project = "vornim");
    ~PackageFixture();
    PackageFixture(const PackageFixture &) = delete;
    PackageFixture &operator=(const PackageFixture &) = delete;

    [[nodiscard]] bool isValid() const { return temp.isValid(); }

    QString path() const { return temp.path(); }
    QString home() const { return temp.path() + "/home"; }
    QString pluginRoot() const { return home() + "/.Vornim/plugins"; }
    // With a trailing "/", as the engine hands it over.
    QString downloadDir() const { return temp.path() + "/vupdates/"; }
    // Composed as the package composes them, doubled separators included.
    QString workDir() const;
    QString unwindDir() const { return workDir() + "/unwind/"; }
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
    QByteArray previousHome;
};
