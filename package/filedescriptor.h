// An open file descriptor with one owner: closed when the owner goes, moved, never copied. It
// keeps a file's bytes reachable after its name has been removed or given to another file.
#pragma once

class FileDescriptor
{
public:
    FileDescriptor() = default;
    // Takes over descriptor; a negative one holds nothing.
    explicit FileDescriptor(int descriptor);
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept;
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    [[nodiscard]] bool isValid() const { return descriptor >= 0; }
    // The descriptor, still owned by this object; negative when it holds none.
    [[nodiscard]] int get() const { return descriptor; }

private:
    void close();

    int descriptor = -1;
};
