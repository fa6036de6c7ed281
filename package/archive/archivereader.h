// Reads an update package, a zip archive, one entry after another in the order of its central
// directory, through a file descriptor. Keeps minizip out of every other header.
#pragma once

#include "filedescriptor.h"
#include "packagefilenames.h"

#include <QString>

class ArchiveReader
{
public:
    // Entry names that do not fit, with their terminating NUL, are refused rather than cut
    // short.
    static constexpr int NameBufferSize = PackageFileNames::MaxEntryNameBytes + 1;

    struct Entry
    {
        // False when the entry's information cannot be read (a damaged central directory).
        bool readable = false;
        // True when the name did not fit the name buffer; name then holds its first bytes.
        bool nameTooLong = false;
        // The raw 8-bit name, one Latin-1 character per byte.
        QString name;
    };

    enum class Next { Entry, End, Broken };

    // Opens the archive at path or, when descriptor is not negative, reads it through that open
    // descriptor instead, which must stay open while the reader lives: a file put in path's
    // place meanwhile is then never read. isOpen() tells whether that worked (minizip does not
    // open an archive without entries). The first entry is current.
    explicit ArchiveReader(const QString &path, int descriptor = -1);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    [[nodiscard]] bool isOpen() const { return handle != nullptr; }
    [[nodiscard]] Entry currentEntry() const;

    // The current entry's data: openEntry(), then readEntry() until it returns 0 (end) or a
    // negative value (damaged data), then closeEntry(), which is false when the data did not
    // match its checksum.
    [[nodiscard]] bool openEntry();
    [[nodiscard]] int readEntry(char *buffer, int size);
    [[nodiscard]] bool closeEntry();

    [[nodiscard]] Next goToNext();
    void close();

private:
    // The file the archive is read from: the caller's descriptor, or one opened from the path.
    FileDescriptor opened;
    int descriptor = -1;
    void *handle = nullptr;
};
