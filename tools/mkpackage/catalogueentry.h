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

// The description file's text. The fields that the signature does not cover (description,
// changelog and the like) may be added to it by hand.
QByteArray text(const PackageIdentity &identity, const QString &version, const QString &link,
                const PackageFacts &facts);

// Why the link cannot serve the archive to the updater, or an empty text. The updater looks
// for the manifest under the link's decoded path without ".zip" and names the downloaded file
// after it, so the path must be the archive's own name at the top.
QString linkProblem(const QString &link, const QString &archiveName);

} // namespace CatalogueEntry
