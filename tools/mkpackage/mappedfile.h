// A file mapped read-only into memory, so that a large file can serve as a whole buffer (such
// as a patch's reference) without being copied into memory of the process's own.
#pragma once

#include <QString>

#include <cstddef>

class MappedFile
{
public:
    MappedFile() = default;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile();

    // Maps the whole file. False, with a reason naming the file, when it cannot be opened or
    // mapped; an empty file maps to no bytes and succeeds.
    [[nodiscard]] bool map(const QString &path, QString &error);

    const char *data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    const char *bytes = nullptr;
    std::size_t length = 0;
};
