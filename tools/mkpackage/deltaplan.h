// What a delta package carries: the full package's plan, with every changed file as a patch
// against the installed one wherever the patch is smaller than the file.
#pragma once

#include "deltapatch.h"
#include "filetree.h"
#include "packageplan.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

struct DeltaFile
{
    const PlannedFile *planned;
    // The file holding the patch and its size and digests; an empty path for removals and for
    // files carried whole.
    QString patchPath;
    qint64 patchSize = 0;
    DeltaPatch::Digests digests;

    bool isPatched() const { return !patchPath.isEmpty(); }
};

class DeltaPlan
{
public:
    // Patches every file of the plan that the old tree holds too (a change of content or of
    // mode alone, whose patch is a few bytes) into a temporary directory in workDirectory, and
    // keeps those smaller than their file. An empty old file is no reference: that file is
    // added whole. False, with a reason naming the file, when a file cannot be read or a patch
    // written; the plan is then unusable. The patches go with the plan.
    [[nodiscard]] bool build(const PackagePlan &plan, const FileTree &oldTree,
                             const QString &workDirectory, QString &error);

    // In the order of the plan.
    const std::vector<DeltaFile> &files() const { return deltaFiles; }
    int count(bool patched) const;

private:
    [[nodiscard]] bool patch(DeltaFile &file, const TreeFile &old, QString &error) const;

    // Each patch is a closed file of its own in it, as a release may change more files than
    // a process may hold open.
    std::unique_ptr<QTemporaryDir> patchDirectory;
    std::vector<DeltaFile> deltaFiles;
};
