// Flushes files, directories and whole file systems to the disk, counting every call so that a
// benchmark can state what durability costs a run.
#pragma once

#include <QString>

class FileSync
{
public:
    // fsync: the file's data and all of its metadata.
    [[nodiscard]] static bool file(int fd);
    // fdatasync: the data and what is needed to read it back (the length), not the times.
    [[nodiscard]] static bool data(int fd);
    // Flushes a directory's entries, so that a file created, linked, renamed or removed in it
    // stays so after a power cut. Fails when path is no directory; errno tells why.
    [[nodiscard]] static bool directory(const QString &path);
    // syncfs on the file system that holds path: one call instead of one fsync per file when
    // a run has written many files there. Fails when path cannot be opened.
    [[nodiscard]] static bool fileSystem(const QString &path);

    // How many flushing calls this process has made through this class.
    [[nodiscard]] static quint64 callCount();
};
