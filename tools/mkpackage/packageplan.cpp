// Tree comparison and the name checks of an update package.
#include "packageplan.h"

#include "packagefilenames.h"
#include "packagenames.h"

#include <QFile>

#include <algorithm>

namespace {

void splitPath(const QByteArray &path, std::string &directory, std::string &name)
{
    // For "a/b/c.txt", slash is 3, giving directory "a/b" and name "c.txt". For "c.txt", slash is
    // -1, so directory is empty and mid(0) gives the whole path.
    const int slash = path.lastIndexOf('/');
    directory = slash < 0 ? std::string() : path.left(slash).toStdString();
    name = path.mid(slash + 1).toStdString();
}

// Compares two regular files by content, streaming both. Sets error when either cannot be read.
bool contentDiffers(const TreeFile &a, const TreeFile &b, QString &error)
{
    // Different sizes settle the comparison without any reading; equal sizes need the byte-by-byte
    // pass below.
    if (a.size != b.size)
        return true;
    QFile fileA(QFile::decodeName(a.absolutePath));
    QFile fileB(QFile::decodeName(b.absolutePath));
    // On an open failure the result false is meaningless, so the caller must test error before
    // using it.
    for (QFile *file : {&fileA, &fileB}) {
        if (!file->open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1: %2")
                        .arg(PackageNames::display(QFile::encodeName(file->fileName())),
                             file->errorString());
            return false;
        }
    }
    constexpr qint64 chunk = 64 * 1024;
    while (true) {
        const QByteArray bytesA = fileA.read(chunk);
        const QByteArray bytesB = fileB.read(chunk);
        // Both files have the same size, so they reach their ends together. The loop ends once
        // both reads come back empty with every chunk equal.
        if (bytesA != bytesB)
            return true;
        if (bytesA.isEmpty())
            return false;
    }
}

} // namespace

bool PackagePlan::build(const PackageIdentity &identity, const QByteArray &manifestName,
                        const FileTree &oldTree, const FileTree &newTree, QStringList &problems)
{
    // Clears any earlier plan, so build may be called again. problems is only appended to, so
    // lines already in it on entry also make build return false.
    plannedFiles.clear();
    // Type changes are recorded but do not stop the pass, so all problems are gathered in one run.
    checkTypeChanges(oldTree, newTree, problems);

    std::vector<PlannedFile> added;
    for (const auto &[path, file] : newTree.files()) {
        const auto old = oldTree.files().find(path);
        // A path missing from the old tree is "new". One present in both becomes "changed" on
        // content or "mode" on permissions alone; if neither differs it is left out of the
        // package.
        const char *reason = "new";
        if (old != oldTree.files().end()) {
            QString error;
            const bool differs = contentDiffers(old->second, file, error);
            // A file that cannot be compared is reported and left out of the plan; build then
            // returns false.
            if (!error.isEmpty()) {
                problems << error;
                continue;
            }
            if (differs)
                reason = "changed";
            else if (old->second.permissions != file.permissions)
                reason = "mode";
            else
                continue;
        }
        // Name problems are recorded but the file is still planned, which is why a plan with
        // problems must not be used.
        checkAddedName(path, identity, manifestName, problems);
        std::string directory, name;
        splitPath(path, directory, name);
        // Additions are gathered apart so they can follow every removal. source points into
        // newTree's file, so newTree must outlive the plan.
        added.push_back(
            {FileInstruction(FileInstruction::Add, name, directory), path, &file, reason});
    }

    for (const auto &[path, file] : oldTree.files()) {
        // A path that became a directory in the new tree is not planned as a removal;
        // checkTypeChanges has already reported it.
        if (newTree.files().count(path) || newTree.directories().count(path))
            continue;
        // The path is checked with inArchive false, since a deleted path only appears in the
        // manifest and never as an archive entry.
        const QString problem = PackageNames::pathProblem(path, false);
        if (!problem.isEmpty())
            problems
                << QStringLiteral("deleted file %1: %2").arg(PackageNames::display(path), problem);
        std::string directory, name;
        splitPath(path, directory, name);
        plannedFiles.push_back(
            {FileInstruction(FileInstruction::Remove, name, directory), path, nullptr, "deleted"});
    }
    // The additions are appended after all removals, giving the removals-first order that files()
    // promises.
    plannedFiles.insert(plannedFiles.end(), added.begin(), added.end());
    return problems.isEmpty();
}

void PackagePlan::checkTypeChanges(const FileTree &oldTree, const FileTree &newTree,
                                   QStringList &problems) const
{
    // The installer neither removes directories nor restores a file over one in a rollback.
    const auto report = [&](const QByteArray &path, const char *was, const char *becomes) {
        problems << QStringLiteral("%1 is a %2 in the old tree and a %3 in the new tree: the "
                                   "updater cannot turn one into the other")
                        .arg(PackageNames::display(path), QLatin1String(was),
                             QLatin1String(becomes));
    };
    for (const auto &entry : oldTree.files()) {
        // A file in the old tree that is a directory in the new one.
        if (newTree.directories().count(entry.first))
            report(entry.first, "file", "directory");
    }
    for (const QByteArray &directory : oldTree.directories()) {
        // A directory in the old tree that is a file in the new one.
        if (newTree.files().count(directory))
            report(directory, "directory", "file");
    }
}

void PackagePlan::checkAddedName(const QByteArray &path, const PackageIdentity &identity,
                                 const QByteArray &manifestName, QStringList &problems) const
{
    const auto report = [&](const QString &problem) {
        problems << QStringLiteral("%1: %2").arg(PackageNames::display(path), problem);
    };
    const QString problem = PackageNames::pathProblem(path, true);
    // An unusable path gets a single message; the remaining checks are skipped for it.
    if (!problem.isEmpty())
        return report(problem);

    const QByteArray uniquePrefix =
        PackageFileNames::removalPrefix(identity.project, identity.name, identity.type).toUtf8();
    // Only the last component, the file name, is tested against the removal prefix. For "a/b.txt",
    // lastIndexOf gives 1 and the tested name is "b.txt"; directories may begin with the prefix.
    if (path.mid(path.lastIndexOf('/') + 1).startsWith(uniquePrefix))
        report(QStringLiteral("the file name starts with \"%1\", which the updater treats as "
                              "a request to delete the file instead of installing it")
                   .arg(QString::fromUtf8(uniquePrefix)));
    // The whole path is compared, so only a file whose path equals the manifest's entry name would
    // clash with the manifest entry written into the same archive.
    if (path == manifestName)
        report(QStringLiteral("the package's manifest has this name"));
    const QList<QByteArray> parts = path.split('/');
    // Unlike the removal prefix, the updater's prefix is refused on every component, directories
    // included.
    if (std::any_of(parts.cbegin(), parts.cend(), [](const QByteArray &part) {
            return part.startsWith(PackageFileNames::UpdaterPrefix);
        }))
        report(QStringLiteral("names beginning with \"%1\" are the updater's own in an install "
                              "root, so no package may carry them")
                   .arg(QString::fromLatin1(PackageFileNames::UpdaterPrefix)));
}
