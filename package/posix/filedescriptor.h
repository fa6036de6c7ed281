// Owns one POSIX file descriptor, so that every early return closes it, and lets the one close
// whose result matters (the last write error of some file systems) be checked.
#pragma once

class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd(fd)
    {
    }
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    [[nodiscard]] bool isOpen() const { return fd >= 0; }
    [[nodiscard]] int get() const { return fd; }
    // Hands the descriptor over to the caller, who closes it.
    [[nodiscard]] int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }

    // Closes now and reports close's result; errno tells why it failed. A closed descriptor
    // closes successfully.
    [[nodiscard]] bool close();

private:
    int fd = -1;
};
