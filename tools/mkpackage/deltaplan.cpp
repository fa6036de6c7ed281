// Choosing between a patch and the whole file for each file of a delta package.
#include "deltaplan.h"

#include "pathguard.h"

#include <QDir>
#include <QFile>

#include <algorithm>

// A rebuild drops the earlier entries and replaces the directory, which takes its patches with it;
// each DeltaFile points into plan, so plan must stay unchanged while this plan is in use.
bool DeltaPlan::build(const PackagePlan &plan, const FileTree &oldTree,
                      const QString &workDirectory, QString &error)
{
    deltaFiles.clear();
    patchDirectory = std::make_unique<QTemporaryDir>(
        PathGuard::join(workDirectory, QStringLiteral(".vorn-mkpackage-patches-XXXXXX")));
    if (!patchDirectory->isValid()) {
        error = QStringLiteral("cannot make a directory for patches in %1: %2")
                    .arg(workDirectory, patchDirectory->errorString());
        return false;
    }
    for (const PlannedFile &planned : plan.files()) {
        // Every planned file gets an entry, removals too, so files() keeps the plan's order and
        // length.
        DeltaFile &file = deltaFiles.emplace_back(DeltaFile{&planned, {}, 0, {}});
        if (!planned.source)
            continue;
        const auto old = oldTree.files().find(planned.entryName);
        // A file missing from the old tree, or empty there, keeps an empty patch path and is
        // carried whole.
        if (old == oldTree.files().end() || old->second.size == 0)
            continue;
        if (!patch(file, old->second, error))
            return false;
    }
    return true;
}

int DeltaPlan::count(bool patched) const
{
    // Removals are counted neither as patched nor as added whole.
    return int(std::count_if(deltaFiles.begin(), deltaFiles.end(), [&](const DeltaFile &file) {
        return file.planned->source && file.isPatched() == patched;
    }));
}

bool DeltaPlan::patch(DeltaFile &file, const TreeFile &old, QString &error) const
{
    // Called right after the entry was added, so the name is that entry's index plus one and
    // differs for each file; NewOnly refuses a file that is already there.
    const QString path =
        PathGuard::join(patchDirectory->path(), QString::number(deltaFiles.size()));
    QFile patchFile(path);
    if (!patchFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = QStringLiteral("cannot write the patch %1: %2").arg(path, patchFile.errorString());
        return false;
    }
    const QString newPath = QFile::decodeName(file.planned->source->absolutePath);
    DeltaPatch::Digests digests;
    if (!DeltaPatch::make(QFile::decodeName(old.absolutePath), newPath, patchFile, digests, error))
        return false;
    const qint64 size = patchFile.size();
    patchFile.close();
    if (patchFile.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot write the patch %1: %2").arg(path, patchFile.errorString());
        return false;
    }
    // A patch as large as the file or larger saves nothing: a 1,000-byte file with a 1,000-byte
    // patch is carried whole.
    if (size >= file.planned->source->size) {
        // Carried whole. The directory goes at the end anyway; this only frees the space early.
        QFile::remove(path);
        return true;
    }
    file.patchPath = path;
    file.patchSize = size;
    file.digests = digests;
    return true;
}
