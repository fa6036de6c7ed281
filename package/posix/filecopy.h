// Copies one file inside the kernel, as QFile::copy does, but without QFile::copy's flush of
// every copy to the disk, which made installing a package several times slower than cp.
#pragma once

#include <QString>

class FileCopy
{
public:
    // Copies the regular file from to the new file to, which gets from's permission bits. Fails
    // when from cannot be read or is no regular file, when to already exists or its directory
    // is missing, when the data cannot be written, or when from changes its length during the
    // copy; a failed copy leaves no file at to.
    [[nodiscard]] static bool copy(const QString &from, const QString &to);

    // Copies all of the regular file open at source into destination, each from its current
    // offset (a fresh descriptor's is 0). A source that ends before the length it had when the
    // copy began (it shrank), or that has another length once it is copied (it grew), fails
    // the copy: a shorter or mixed file is never a success. What was written stays in
    // destination; the caller removes it.
    [[nodiscard]] bool copyContent(int source, int destination);

    QString errorString() const { return error; }

private:
    [[nodiscard]] bool copyData(int source, int destination, qint64 size);

    QString error;
};
