// Reads a zip archive entry by entry through minizip's unzip interface.
#include "archivereader.h"

#include <QFile>

#include <unzip.h>

ArchiveReader::ArchiveReader(const QString &path)
    // The same encoding as every QFile that wrote the archive, so a non-ASCII download
    // directory names the same file.
    : handle(unzOpen(QFile::encodeName(path).constData()))
{
}

ArchiveReader::~ArchiveReader()
{
    close();
}

ArchiveReader::Entry ArchiveReader::currentEntry() const
{
    Entry entry;
    // Debian's minizip dereferences the information record even when only the name is asked.
    unz_file_info info{};
    char name[NameBufferSize];
    if (unzGetCurrentFileInfo(handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return entry;
    entry.readable = true;
    // minizip leaves a name that fills the buffer without its terminating zero.
    entry.nameTooLong = info.size_filename >= sizeof name;
    const qsizetype length = entry.nameTooLong ? qsizetype(sizeof name) : info.size_filename;
    entry.name = QString::fromLatin1(name, length);
    return entry;
}

bool ArchiveReader::openEntry()
{
    return unzOpenCurrentFile(handle) == UNZ_OK;
}

int ArchiveReader::readEntry(char *buffer, int size)
{
    return unzReadCurrentFile(handle, buffer, unsigned(size));
}

bool ArchiveReader::closeEntry()
{
    return unzCloseCurrentFile(handle) == UNZ_OK;
}

ArchiveReader::Next ArchiveReader::goToNext()
{
    const int result = unzGoToNextFile(handle);
    if (result == UNZ_OK)
        return Next::Entry;
    return result == UNZ_END_OF_LIST_OF_FILE ? Next::End : Next::Broken;
}

void ArchiveReader::close()
{
    if (!handle)
        return;
    unzClose(handle);
    handle = nullptr;
}
