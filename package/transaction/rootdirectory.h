// An install root held open by its descriptor: every path below it is resolved from there and
// may not leave it, not even through a symbolic link, and one updater at a time holds it.
#pragma once

#include "filedescriptor.h"

#include <QString>
#include <QStringList>

// Relative paths are cleaned, never absolute, and "" names the root itself. Symbolic links
// inside the root that stay inside it are followed on the way to a directory; one that leads out
// (or is absolute, which says nothing about where it leads once the root moves) fails with
// EXDEV. The last component of a file's path is never followed: callers act on the name itself
// (rename over it, link it, unlink it), which replaces or keeps a link as a link.
//
// Where the kernel has no openat2 (before Linux 5.6), the path is walked one directory at a time
// without following any link, so there every symbolic link on the way fails with EXDEV.
class RootDirectory
{
public:
    explicit RootDirectory(const QString &path);

    // Opens the root, which must be a directory.
    [[nodiscard]] bool open();
    // Takes the root's own lock for this run, without waiting, so that no updater of another
    // user or with another state directory changes the root at the same time. The kernel
    // releases it with the descriptor, however the process ends. False with isBusy() when
    // another process holds it.
    [[nodiscard]] bool lock();
    [[nodiscard]] bool isBusy() const { return busy; }

    // The directory at relative, opened for use with the *at() calls; not open on failure
    // (errorString() says why, errno is kept).
    [[nodiscard]] FileDescriptor openDirectory(const QString &relative);
    // The directories on the way to relative, outermost first ("a", then "a/b"), from the first
    // that does not exist on: what makeDirectory() must create. False when the way leaves the
    // root or cannot be read.
    [[nodiscard]] bool missingDirectories(const QString &relative, QStringList &missing);
    // Creates the directory relative, whose parent exists, mode 0755 before the umask. One that
    // appeared meanwhile counts as made.
    [[nodiscard]] bool makeDirectory(const QString &relative);
    // Removes the directory relative when it is empty. Success when it is gone or was never
    // there; false, with the directory left, when something stands in it or it leads out.
    [[nodiscard]] bool removeEmptyDirectory(const QString &relative);

    QString path() const { return rootPath; }
    int descriptor() const { return root.get(); }
    QString errorString() const { return error; }

    // The parent directory of a relative path and its last component: "a/b/c" gives "a/b" and
    // "c", "c" gives "" and "c".
    [[nodiscard]] static QString parentOf(const QString &relative);
    [[nodiscard]] static QString nameOf(const QString &relative);

private:
    [[nodiscard]] int openBeneath(const QString &relative) const;
    [[nodiscard]] int openStepwise(const QString &relative) const;
    [[nodiscard]] bool fail(const QString &action, const QString &relative);

    QString rootPath;
    FileDescriptor root;
    bool busy = false;
    QString error;
};
