// Extracts a package's archive into its work directory, on several cores when its entries are
// independent of each other, or strictly one after the other when their order matters.
#pragma once

#include "outcome.h"

#include <QString>
#include <QStringList>

#include <vector>

class ArchiveReader;

class ArchiveExtraction
{
public:
    // Reads the archive at archivePath, or through descriptor when it is not negative.
    ArchiveExtraction(const QString &archivePath, int descriptor, const QString &workDir);

    // Extracts every entry below the work directory. Returns the first failure in archive
    // order: the archive or its directory unreadable, a name that climbs out or is too long, an
    // entry that cannot be read or written. The entries before it are extracted; later ones may
    // be too, which changes nothing, since the package then fails.
    [[nodiscard]] Outcome run();
    // The names of the file entries extracted before the first failure, in archive order.
    [[nodiscard]] QStringList extractedFiles() const { return files; }

private:
    struct Listed
    {
        QString name;
        bool directory = false;
    };

    [[nodiscard]] Outcome list(std::vector<Listed> &entries) const;
    [[nodiscard]] bool independent(const std::vector<Listed> &entries) const;
    void createDirectories(const std::vector<Listed> &entries) const;
    void extractShare(int worker, int workers, const std::vector<Listed> &entries,
                      std::vector<Outcome> &results) const;
    [[nodiscard]] Outcome extractFile(ArchiveReader &archive, const QString &entryName) const;

    QString archivePath;
    int descriptor;
    QString workDir;
    QStringList files;
};
