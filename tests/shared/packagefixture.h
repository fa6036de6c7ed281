// A temporary world for one update package: an install root of each kind, a download
// directory, a state directory with the run's transaction, the update record, and helpers to
// write the package archive and to read trees back. The package gets its roots from roots(),
// never from the environment.
#pragma once

#include "installroots.h"
#include "installtransaction.h"
#include "outcome.h"
#include "update.h"
#include "zipwriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class VornUpdatePackage;

class PackageFixture
{
public:
    struct Entry
    {
        QByteArray name;
        QByteArray content;
        ZipWriter::Method method = ZipWriter::Deflated;
    };

    // Creates the download and state directories; neither root exists until a test puts
    // something there.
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
    // Where the package extracts, with single separators.
    QString workDir() const;
    // Where the run keeps its journal.
    QString stateDir() const { return temp.path() + "/state"; }
    // The archive's file below downloadDir(), named by the link's decoded path, cleaned.
    QString archivePath() const;

    // Writes the archive at archivePath(); names ending in "/" become directory entries.
    [[nodiscard]] bool writeArchive(const QList<Entry> &entries) const;

    static QByteArray readFile(const QString &path);
    // "relative/path=content" for every file below dir, sorted.
    static QStringList files(const QString &dir);

    // The run that the packages of a test install into, begun with its journal in stateDir()
    // on first use, so that a world that installs nothing has no journal.
    InstallTransaction &transaction();
    // Installs package as one whole run, as the engine does: commits after a success, rolls
    // back after a failure; then neither backups nor a journal are left, and the next
    // transaction() is a new run. A failed commit is returned as StateUnusable.
    [[nodiscard]] Outcome installRun(VornUpdatePackage &package, QStringList &log);
    // The relative paths below root that belong to a run that has not ended: its backup store
    // and new files not yet renamed ("name" and "name/..." of every hidden ".vornupdater-"
    // entry), sorted. Empty once the run has committed or been rolled back completely.
    static QStringList runEntries(const QString &root);
    // The journals in stateDir(): one while a run lasts or after an incomplete rollback.
    QStringList journals() const;

    Update update;

private:
    QTemporaryDir temp;
    std::unique_ptr<InstallTransaction> run;
};
