// One side of a package: the regular files and directories of a tree, read with their raw
// byte names so that names which are not valid text are seen as they are.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <set>

#include <sys/types.h>

struct TreeFile
{
    QByteArray absolutePath;
    mode_t permissions = 0; // the mode's permission bits only
    qint64 size = 0;
};

class FileTree
{
public:
    // Reads every entry below root (hidden ones included). Fails, naming the entry, on a
    // symbolic link, on anything that is neither a regular file nor a directory, and on an
    // entry that cannot be read. After a failure the tree is partly filled and not to be used.
    [[nodiscard]] bool scan(const QByteArray &root, QString &error);

    // Keyed by the path relative to the root, "/"-separated, without a leading "/".
    const std::map<QByteArray, TreeFile> &files() const { return fileMap; }
    const std::set<QByteArray> &directories() const { return directorySet; }
    const std::set<QByteArray> &emptyDirectories() const { return emptyDirectorySet; }

private:
    [[nodiscard]] bool scanDirectory(const QByteArray &absolute, const QByteArray &relative,
                                     QString &error);

    std::map<QByteArray, TreeFile> fileMap;
    std::set<QByteArray> directorySet;
    std::set<QByteArray> emptyDirectorySet;
};
