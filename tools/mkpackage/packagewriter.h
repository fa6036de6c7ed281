// Writes an update package: the added files as archive entries laid out as under the install
// root, and the manifest at the top of the archive.
#pragma once

#include "packageplan.h"
#include "stagedfile.h"

class PackageWriter
{
public:
    // Returns the manifest text for the plan.
    static QByteArray manifest(const PackageIdentity &identity, const PackagePlan &plan);

    // Writes the archive into the opened staged file, which the caller commits. Entries are
    // deflated, carry the files' Unix modes and one fixed time stamp, so that the same trees
    // always give the same bytes.
    [[nodiscard]] static bool write(StagedFile &archive, const QByteArray &manifestName,
                                    const QByteArray &manifestText, const PackagePlan &plan,
                                    QString &error);
};
