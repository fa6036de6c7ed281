// The rules a name must follow to reach the install root unchanged: what the updater's
// extraction, manifest reading and install-root checks accept and keep intact.
#pragma once

#include <QByteArray>
#include <QString>

namespace PackageNames {

// A component identity value (project, name or type). Returns the problem, or an empty text.
// The updater compares the identity in the manifest with the update record byte by byte as
// Latin-1, so only printable ASCII survives; the name also becomes a directory name. The
// update server trims the values it publishes, so blanks around one are refused too.
QString identityProblem(const QString &what, const QString &value);

// A relative "/"-separated path of a file that the manifest names. Returns the problem, or an
// empty text. inArchive: the file is also carried as an archive entry, which the updater
// extracts under its name read as Latin-1, so that only ASCII names come out where the
// manifest (read as UTF-8) looks for them, and only names the updater reads whole fit
// (PackageFileNames::MaxEntryNameBytes).
QString pathProblem(const QByteArray &path, bool inArchive);

// The name fit to show in a message: non-printable and non-ASCII bytes as \xNN.
QString display(const QByteArray &bytes);

} // namespace PackageNames
