// The backups of one run on one install root's file system: each is a hard link to the file it
// keeps, taken before that file is replaced or removed, so that neither a reboot nor a full
// disk can take it away, and putting it back is a rename.
#pragma once

#include "filedescriptor.h"

#include <QString>

#include <sys/stat.h>

// Use while installing: create() once per root and run, take() the file that stands at a path
// before that path changes, sync() after a batch of takes and before the changes they protect.
// A rollback restore()s each backup over its path; only once the run has ended (committed, or
// rolled back completely) is the store remove()d.
//
// A backup by link shares the old file's inode: it stays intact because the installer never
// writes into an installed file, only renames new files over it or unlinks it.
class BackupStore
{
public:
    explicit BackupStore(const QString &directory);

    // The store of a run in an install root: a hidden directory in the root itself, the one
    // place sure to be on the root's file system and writable by whoever may update the root.
    [[nodiscard]] static QString directoryFor(const QString &installRoot, const QString &runId);
    // The store's directory name for a run, as directoryFor() places it in a root.
    [[nodiscard]] static QString nameFor(const QString &runId);
    // True for the names directoryFor() gives.
    [[nodiscard]] static bool isStoreName(const QString &fileName);

    // Creates the store's directory, mode 0700. Fails when it already exists.
    [[nodiscard]] bool create();
    // Keeps the file or symbolic link that stands at path, under a new name in the store that
    // goes to backupPath. A hard link where the file system allows one; otherwise (another
    // file system, no links there, too many links) a flushed copy with the file's content and
    // mode, and its length checked. A failure leaves path untouched and no new backup.
    [[nodiscard]] bool take(const QString &path, QString &backupPath);
    // The same for the file name in the open directory; path names it in messages.
    [[nodiscard]] bool take(int directory, const QString &name, const QString &path,
                            QString &backupPath);
    // Flushes the store's directory, so that the backups taken so far survive a power cut.
    [[nodiscard]] bool sync();
    // Puts backup back at target, byte- and mode-identical, recreating target's missing
    // directories: a link (or, across file systems, a flushed copy) beside target, renamed over
    // whatever stands there. At no instant is target missing; a failure leaves target as it
    // was and the backup where it is. A target that already is the backup, or holds its bytes
    // and mode, succeeds at once without being touched.
    [[nodiscard]] bool restore(const QString &backup, const QString &target);
    // The same for the target name in the open directory, which must exist; target names it in
    // messages.
    [[nodiscard]] bool restore(const QString &backup, int directory, const QString &name,
                               const QString &target);
    // Removes the store and every backup in it, then flushes the directory that held it. A
    // store that does not exist is removed already.
    [[nodiscard]] bool remove();

    QString directory() const { return path; }
    QString errorString() const { return error; }
    // How many backups take() made as links and as copies.
    int linkedCount() const { return linked; }
    int copiedCount() const { return copied; }

private:
    // A file as a name in an open directory, with its path for messages.
    struct Place
    {
        int directory;
        QString name;
        QString path;
    };

    [[nodiscard]] bool open();
    [[nodiscard]] bool find(const QString &backup, struct stat &status);
    [[nodiscard]] bool copyFlushed(const Place &from, const Place &to, const struct stat &status,
                                   const QString &action);
    [[nodiscard]] static bool alreadyBack(const Place &backup, const Place &target,
                                          const struct stat &kept);
    [[nodiscard]] bool linkBeside(const Place &backup, const Place &target, QString &temporary);
    [[nodiscard]] bool fail(const QString &action, const QString &subject);

    QString path;
    FileDescriptor store;
    QString error;
    int nextNumber = 1;
    int linked = 0;
    int copied = 0;
};
