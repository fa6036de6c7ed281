// Owns one POSIX file descriptor.
#include "filedescriptor.h"

#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept
    : fd(other.fd)
{
    other.fd = -1;
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

bool FileDescriptor::close()
{
    if (fd < 0)
        return true;
    const int closing = fd;
    fd = -1;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    return ::close(closing) == 0;
}
