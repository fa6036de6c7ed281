// Read-only file mappings.
#include "mappedfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Unmaps only what map stored: length stays zero for an empty file or a failed map, so nothing is
// unmapped that was never mapped.
MappedFile::~MappedFile()
{
    if (length > 0)
        ::munmap(const_cast<char *>(bytes), length);
}

bool MappedFile::map(const QString &path, QString &error)
{
    // Always returns false, so each failure path can return it directly; the message joins the
    // operation, the path and errno's text.
    const auto fail = [&](const char *what, int number) {
        error = QStringLiteral("cannot %1 %2: %3")
                    .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(number)));
        return false;
    };
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail("read", errno);
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) {
        // errno is saved before close, which may overwrite it.
        const int number = errno;
        ::close(descriptor);
        return fail("read", number);
    }
    // mmap refuses a length of zero; an empty file is simply no bytes.
    if (status.st_size == 0) {
        ::close(descriptor);
        return true;
    }
    void *mapping =
        ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    // Saved before close for the same reason; closing the descriptor does not undo a mapping
    // already made.
    const int number = errno;
    ::close(descriptor);
    if (mapping == MAP_FAILED)
        return fail("map", number);
    bytes = static_cast<const char *>(mapping);
    length = std::size_t(status.st_size);
    return true;
}
