// Reads a file tree through the POSIX calls, so that links are seen as links and names keep
// their bytes.
#include "filetree.h"

#include "packagenames.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Reads errno, so it has to be called before any other call can change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Top-level names get no prefix: an empty directory and bin give bin, while bin and vorn give
// bin/vorn.
QByteArray joined(const QByteArray &directory, const QByteArray &name)
{
    return directory.isEmpty() ? name : directory + '/' + name;
}

} // namespace

bool FileTree::scan(const QByteArray &root, QString &error)
{
    fileMap.clear();
    directorySet.clear();
    emptyDirectorySet.clear();

    struct stat info;
    // stat follows links, so the root itself may be a link to a directory; only the entries below
    // it are checked with lstat.
    if (::stat(root.constData(), &info) != 0) {
        error =
            QStringLiteral("cannot read %1: %2").arg(QString::fromLocal8Bit(root), systemError());
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = QStringLiteral("%1 is not a directory").arg(QString::fromLocal8Bit(root));
        return false;
    }
    // The root is scanned with an empty relative path, so it never enters either directory set.
    return scanDirectory(root, QByteArray(), error);
}

bool FileTree::scanDirectory(const QByteArray &absolute, const QByteArray &relative, QString &error)
{
    const auto cannotRead = [&](const QByteArray &path) {
        error =
            QStringLiteral("cannot read %1: %2").arg(PackageNames::display(path), systemError());
        return false;
    };

    std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(absolute.constData()), ::closedir);
    if (!directory)
        return cannotRead(absolute);

    bool empty = true;
    // readdir returns null both at the end and on an error; errno, cleared before each call, tells
    // the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(directory.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        empty = false;
        const QByteArray entryAbsolute = absolute + '/' + name;
        const QByteArray entryRelative = joined(relative, name);

        struct stat info;
        if (::lstat(entryAbsolute.constData(), &info) != 0)
            return cannotRead(entryAbsolute);
        if (S_ISLNK(info.st_mode)) {
            error = QStringLiteral("%1 is a symbolic link: links are not supported in packages")
                        .arg(PackageNames::display(entryAbsolute));
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            directorySet.insert(entryRelative);
            if (!scanDirectory(entryAbsolute, entryRelative, error))
                return false;
        } else if (S_ISREG(info.st_mode)) {
            // 07777 keeps the setuid, setgid and sticky bits with the permissions and drops the
            // file type: st_mode 0100755 gives 0755.
            fileMap[entryRelative] =
                TreeFile{entryAbsolute, mode_t(info.st_mode & 07777), qint64(info.st_size)};
        } else {
            error = QStringLiteral("%1 is neither a regular file nor a directory")
                        .arg(PackageNames::display(entryAbsolute));
            return false;
        }
        // lstat and the recursion may have set errno, so it is cleared again before the next
        // readdir.
        errno = 0;
    }
    if (errno != 0)
        return cannotRead(absolute);
    // Empty means no entry besides . and ..; a directory that holds only an empty directory is not
    // empty itself.
    if (empty && !relative.isEmpty())
        emptyDirectorySet.insert(relative);
    return true;
}
