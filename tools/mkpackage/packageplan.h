// What an update package must do to turn a component's old tree into its new one, and the
// check that the updater can carry it out.
#pragma once

#include "fileinstruction.h"
#include "filetree.h"

#include <QStringList>

#include <vector>

struct PackageIdentity
{
    QString project;
    QString name;
    QString type;
};

struct PlannedFile
{
    FileInstruction instruction;
    QByteArray entryName;   // the archive entry (added files) or the removed path
    const TreeFile *source; // the new tree's file; null for a removal
    const char *reason;     // "new", "changed", "mode" or "deleted"
};

class PackagePlan
{
public:
    // Compares the trees and checks every name that the package would carry. Returns false
    // with one line per problem; the plan is then unusable.
    [[nodiscard]] bool build(const PackageIdentity &identity, const QByteArray &manifestName,
                             const FileTree &oldTree, const FileTree &newTree,
                             QStringList &problems);

    // Removals first: a file may give way to a directory of the same name only once it is
    // gone. Each group is in byte order of the path.
    const std::vector<PlannedFile> &files() const { return plannedFiles; }

private:
    void checkTypeChanges(const FileTree &oldTree, const FileTree &newTree,
                          QStringList &problems) const;
    void checkAddedName(const QByteArray &path, const PackageIdentity &identity,
                        const QByteArray &manifestName, QStringList &problems) const;

    std::vector<PlannedFile> plannedFiles;
};
