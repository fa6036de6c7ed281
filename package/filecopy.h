// Copies one file inside the kernel, as QFile::copy does, but without QFile::copy's flush of
// every copy to the disk, which made installing a package several times slower than cp.
#pragma once

#include <QString>

class FileCopy
{
public:
    // Copies the regular file from to the new file to, which gets from's permission bits. Fails
    // when from cannot be read or is no regular file, when to already exists or its directory
    // is missing, or when the data cannot be written; a failed copy leaves no file at to.
    [[nodiscard]] static bool copy(const QString &from, const QString &to);
};
