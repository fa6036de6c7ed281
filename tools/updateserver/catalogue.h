// The published updates that the update server offers: one description file per update in
// a catalogue directory.
#pragma once

#include "update.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <map>
#include <tuple>
#include <vector>

class Catalogue
{
public:
    Catalogue() = default;
    // Offers point into the catalogue's own updates, so it is moved, never copied.
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;
    Catalogue(Catalogue &&) = default;
    Catalogue &operator=(Catalogue &&) = default;

    // The file name pattern of description files in the catalogue directory.
    static constexpr const char *descriptionPattern = "*.update";
    // A description file larger than this is refused rather than read into memory.
    static constexpr qint64 maxDescriptionBytes = 4 * 1024 * 1024;

    // Reads every description file of directory (not its subdirectories). Fails, with one line
    // per problem naming the file, on an unreadable or invalid file and on two files that
    // publish the same version of one component; the catalogue is then left unchanged.
    // warnings receives remarks that do not stop the load.
    [[nodiscard]] bool load(const QString &directory, QStringList &problems, QStringList &warnings);
    // The CatalogueDigest of the files the last successful load read; empty before one.
    QByteArray digest() const { return contentDigest; }

    // The newest published update of a component and its elements in a reply.
    struct Offer
    {
        const Update *update;
        QByteArray elements; // as OfferElements::render gives them
    };

    // The newest published update of the component, or null when none is published.
    const Offer *newest(const std::string &project, const std::string &name,
                        const std::string &type) const;

    int size() const { return int(updates.size()); }
    // What is served, for the log: "N updates, sha256 DIGEST".
    QString summary() const;

    // The names of the description files in dir, in the order a load reads them.
    static QStringList descriptionNames(const QDir &dir);
    // The whole content of a description file, within maxDescriptionBytes; false with the
    // reason.
    [[nodiscard]] static bool readFile(const QString &path, QByteArray &content, QString &problem);
    // Reads one description file into an update, as a load reads it, for a tool that checks an
    // entry before it is published. Returns false with the problem.
    [[nodiscard]] static bool readDescription(const QString &path, std::vector<Update> &into,
                                              QString &problem, QStringList &warnings);

private:
    using Key = std::tuple<std::string, std::string, std::string>;

    // Parses one description into an update. Returns false with the problem.
    [[nodiscard]] static bool parseDescription(const QByteArray &content, std::vector<Update> &into,
                                               QString &problem, QStringList &warnings);

    std::vector<Update> updates;
    std::map<Key, Offer> offers;
    QByteArray contentDigest;
};
