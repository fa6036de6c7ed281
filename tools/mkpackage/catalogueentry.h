// The description file of a written package for the update server's catalogue, so that the
// update is published with exactly the identity, size, digest and signature of the package.
#pragma once

#include "packagefacts.h"
#include "packageplan.h"

#include <QByteArray>
#include <QString>

namespace CatalogueEntry {

// The file name ending that the update server reads from its catalogue directory.
constexpr const char *suffix = ".update";

// The texts of an update that the signature does not cover, shown to the user with the offer.
// Empty ones are left out of the file.
struct Texts
{
    QString description;
    QString changelog;
};

// A delta package published beside the full one, from an earlier version.
struct Delta
{
    QString fromVersion;
    QString link;
    PackageFacts facts;
};

// The description file's text; the delta, when there is one, follows the package's elements.
QByteArray text(const PackageIdentity &identity, const QString &version, const QString &link,
                const Texts &texts, const PackageFacts &facts, const Delta *delta = nullptr);

// Reads a changelog file as UTF-8 without its last line breaks. False, with a reason naming
// the file, when it cannot be read, is too large, is not UTF-8 or holds a character that an
// XML text cannot carry.
[[nodiscard]] bool readChangelog(const QString &path, QString &changelog, QString &error);

// Why a text given as what cannot be carried by the description file, or an empty text.
QString textProblem(const QString &what, const QString &text);

// Why the link cannot serve the archive to the updater, or an empty text. The updater looks
// for the manifest under the link's decoded path without ".zip" and names the downloaded file
// after it, so the path must be the archive's own name at the top; it fetches every package
// on its compiled-in package port, so a port in the link would be ignored.
QString linkProblem(const QString &link, const QString &archiveName);

} // namespace CatalogueEntry
