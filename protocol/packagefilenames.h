// The names of a package's files that the updater and the package writer must read alike: the
// names the updater keeps for its own files in an install root, the names that ask for a
// removal, and the longest archive entry name the updater reads.
#pragma once

#include <QString>

class PackageFileNames
{
public:
    // The updater's own files in an install root (its backups, the new files it is about to
    // rename into place) begin with this; it never installs a path with a component that does,
    // and its recovery removes such files.
    static constexpr char UpdaterPrefix[] = ".vornupdater-";

    // The longest archive entry name, in bytes, that the updater reads whole: it reads a name
    // into a buffer one byte longer, for the terminating NUL, and refuses a longer one.
    static constexpr int MaxEntryNameBytes = 255;

    // True when a path component is one of the updater's own names.
    [[nodiscard]] static bool isUpdaterName(const QString &fileName);

    // A file whose name begins with "project_name_type" of its package is not installed: the
    // updater removes what stands at its path instead.
    [[nodiscard]] static QString removalPrefix(const QString &project, const QString &name,
                                               const QString &type);
};
