// Writes an update package: the added files as archive entries laid out as under the install
// root, and the manifest at the top of the archive.
#pragma once

#include "deltaplan.h"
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

    // The manifest of a delta package: the package element names the version it applies to,
    // and each patched file names the digests of the file it applies to and of its result.
    static QByteArray deltaManifest(const PackageIdentity &identity, const QString &fromVersion,
                                    const DeltaPlan &plan);

    // Writes a delta archive as write() does; patches are stored, as a zstd frame does not
    // deflate.
    [[nodiscard]] static bool writeDelta(StagedFile &archive, const QByteArray &manifestName,
                                         const QByteArray &manifestText, const DeltaPlan &plan,
                                         QString &error);
};
