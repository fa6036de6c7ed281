// Reads a zip archive entry by entry through minizip's unzip interface, from a descriptor.
#include "archivereader.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

namespace {

// minizip's view of the archive: one read position in a descriptor that it never closes.
struct Stream
{
    int descriptor = -1;
    ZPOS64_T position = 0;
    bool failed = false;
};

voidpf openStream(voidpf opaque, const void *, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    return new Stream{*static_cast<const int *>(opaque)};
}

// Reads at the stream's own position, so nothing else that reads the descriptor moves it.
uLong readStream(voidpf, voidpf opaque, void *buffer, uLong size)
{
    auto *stream = static_cast<Stream *>(opaque);
    uLong done = 0;
    while (done < size) {
        const ssize_t count = ::pread(stream->descriptor, static_cast<char *>(buffer) + done,
                                      size - done, off_t(stream->position));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            stream->failed = count < 0;
            break;
        }
        done += uLong(count);
        stream->position += ZPOS64_T(count);
    }
    return done;
}

uLong writeStream(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

ZPOS64_T tellStream(voidpf, voidpf opaque)
{
    return static_cast<Stream *>(opaque)->position;
}

long seekStream(voidpf, voidpf opaque, ZPOS64_T offset, int origin)
{
    auto *stream = static_cast<Stream *>(opaque);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = stream->position;
    if (origin == ZLIB_FILEFUNC_SEEK_END) {
        struct stat status;
        if (::fstat(stream->descriptor, &status) != 0)
            return -1;
        base = ZPOS64_T(status.st_size);
    }
    stream->position = base + offset;
    return 0;
}

int closeStream(voidpf, voidpf opaque)
{
    delete static_cast<Stream *>(opaque);
    return 0;
}

int streamError(voidpf, voidpf opaque)
{
    return static_cast<Stream *>(opaque)->failed ? 1 : 0;
}

} // namespace

ArchiveReader::ArchiveReader(const QString &path, int descriptor)
    : descriptor(descriptor)
{
    if (descriptor < 0) {
        // The same encoding as every QFile that wrote the archive, so a non-ASCII download
        // directory names the same file.
        opened = FileDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        this->descriptor = opened.get();
    }
    if (this->descriptor < 0)
        return;
    zlib_filefunc64_def functions{openStream, readStream,  writeStream, tellStream,
                                  seekStream, closeStream, streamError, &this->descriptor};
    handle = unzOpen2_64(QFile::encodeName(path).constData(), &functions);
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
