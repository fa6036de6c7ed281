// What a delta package carries: the full package's plan, with every changed file as a patch
// against the installed one wherever the patch is smaller than the file.
#pragma once

#include "deltapatch.h"
#include "filetree.h"
#include "packageplan.h"

#include <QTemporaryFile>

#include <memory>
#include <vector>

struct DeltaFile
{
    const PlannedFile *planned;
    // The patch and its digests; null for removals and for files carried whole.
    std::unique_ptr<QTemporaryFile> patch;
    DeltaPatch::Digests digests;
};

class DeltaPlan
{
public:
    // Patches every file of the plan that the old tree holds too (a change of content or of
    // mode alone, whose patch is a few bytes), into temporary files in patchDirectory, and
    // keeps those smaller than their file. An empty old file is no reference: that file is
    // added whole. False, with a reason naming the file, when a file cannot be read or a patch
    // written; the plan is then unusable.
    [[nodiscard]] bool build(const PackagePlan &plan, const FileTree &oldTree,
                             const QString &patchDirectory, QString &error);

    // In the order of the plan.
    const std::vector<DeltaFile> &files() const { return deltaFiles; }
    int count(bool patched) const;

private:
    [[nodiscard]] bool patch(DeltaFile &file, const TreeFile &old, const QString &patchDirectory,
                             QString &error) const;

    std::vector<DeltaFile> deltaFiles;
};
