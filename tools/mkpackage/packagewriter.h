// Writes an update package: the added files as archive entries laid out as under the install
// root, and the manifest at the top of the archive.
#pragma once

#include "packageplan.h"

class PackageWriter
{
public:
    // Returns the manifest text for the plan.
    static QByteArray manifest(const PackageIdentity &identity, const PackagePlan &plan);

    // Writes the archive to a temporary file beside archivePath and renames it into place, so
    // that a failure leaves no archive behind and an earlier archive of that name intact.
    // Entries are deflated, carry the files' Unix modes and one fixed time stamp, so that the
    // same trees always give the same bytes.
    [[nodiscard]] static bool write(const QString &archivePath, const QByteArray &manifestName,
                                    const QByteArray &manifestText, const PackagePlan &plan,
                                    QString &error);
};
