// An owned file descriptor.
#include "filedescriptor.h"

#include <utility>

#include <unistd.h>

FileDescriptor::FileDescriptor(int descriptor)
    : descriptor(descriptor < 0 ? -1 : descriptor)
{
}

FileDescriptor::~FileDescriptor()
{
    close();
}

FileDescriptor::FileDescriptor(FileDescriptor &&other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
{
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    if (this != &other) {
        close();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

// A failed close of a descriptor that was only read from loses nothing.
void FileDescriptor::close()
{
    if (descriptor >= 0)
        (void)::close(std::exchange(descriptor, -1));
}
