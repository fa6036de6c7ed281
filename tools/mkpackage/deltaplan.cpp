// Choosing between a patch and the whole file for each file of a delta package.
#include "deltaplan.h"

#include <QDir>
#include <QFile>

#include <algorithm>

bool DeltaPlan::build(const PackagePlan &plan, const FileTree &oldTree,
                      const QString &patchDirectory, QString &error)
{
    deltaFiles.clear();
    for (const PlannedFile &planned : plan.files()) {
        DeltaFile &file = deltaFiles.emplace_back(DeltaFile{&planned, nullptr, {}});
        if (!planned.source)
            continue;
        const auto old = oldTree.files().find(planned.entryName);
        if (old == oldTree.files().end() || old->second.size == 0)
            continue;
        if (!patch(file, old->second, patchDirectory, error))
            return false;
    }
    return true;
}

int DeltaPlan::count(bool patched) const
{
    return int(std::count_if(deltaFiles.begin(), deltaFiles.end(), [&](const DeltaFile &file) {
        return file.planned->source && bool(file.patch) == patched;
    }));
}

bool DeltaPlan::patch(DeltaFile &file, const TreeFile &old, const QString &patchDirectory,
                      QString &error) const
{
    auto patchFile = std::make_unique<QTemporaryFile>(
        QDir(patchDirectory).filePath(QStringLiteral(".vorn-mkpackage-patch-XXXXXX")));
    if (!patchFile->open()) {
        error = QStringLiteral("cannot write a patch in %1: %2")
                    .arg(patchDirectory, patchFile->errorString());
        return false;
    }
    const QString newPath = QFile::decodeName(file.planned->source->absolutePath);
    DeltaPatch::Digests digests;
    if (!DeltaPatch::make(QFile::decodeName(old.absolutePath), newPath, *patchFile, digests, error))
        return false;
    if (!patchFile->flush()) {
        error = QStringLiteral("cannot write the patch of %1 to %2: %3")
                    .arg(newPath, patchFile->fileName(), patchFile->errorString());
        return false;
    }
    if (patchFile->size() >= file.planned->source->size)
        return true;
    file.patch = std::move(patchFile);
    file.digests = digests;
    return true;
}
