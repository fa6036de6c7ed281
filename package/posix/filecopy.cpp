// Copies one file inside the kernel.
#include "filecopy.h"

#include "filedescriptor.h"
#include "systemerror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileCopy::copy(const QString &from, const QString &to)
{
    const QByteArray target = QFile::encodeName(to);
    FileDescriptor source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!source.isOpen() || ::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    FileDescriptor destination(
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!destination.isOpen())
        return false;
    FileCopy content;
    const bool copied = content.copyContent(source.get(), destination.get()) &&
                        ::fchmod(destination.get(), status.st_mode & 0777) == 0 &&
                        destination.close();
    if (!copied)
        ::unlink(target.constData());
    return copied;
}

bool FileCopy::copyContent(int source, int destination)
{
    struct stat before;
    if (::fstat(source, &before) != 0) {
        error = SystemError::describe("stat", "the copy's source", errno);
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        error = QStringLiteral("the copy's source is no regular file");
        return false;
    }
    if (!copyData(source, destination, before.st_size))
        return false;
    struct stat after;
    if (::fstat(source, &after) != 0) {
        error = SystemError::describe("stat", "the copy's source", errno);
        return false;
    }
    if (after.st_size != before.st_size) {
        error = QStringLiteral("the copy's source changed its length from %1 to %2 bytes")
                    .arg(before.st_size)
                    .arg(after.st_size);
        return false;
    }
    return true;
}

// copy_file_range, then sendfile where the kernel or the file systems do not offer it; both
// leave the data in the kernel (and may share blocks on file systems that clone).
bool FileCopy::copyData(int source, int destination, qint64 size)
{
    const qint64 expected = size;
    bool rangeCopy = true;
    while (size > 0) {
        const size_t chunk = size_t(qMin<qint64>(size, 1 << 30));
        ssize_t copied = -1;
        if (rangeCopy) {
            copied = ::copy_file_range(source, nullptr, destination, nullptr, chunk, 0);
            if (copied < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                rangeCopy = false;
                continue;
            }
        } else {
            copied = ::sendfile(destination, source, nullptr, chunk);
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0) {
            error = SystemError::describe("copy", "into the destination", errno);
            return false;
        }
        if (copied == 0) {
            error = QStringLiteral("the copy's source ended after %1 of its %2 bytes")
                        .arg(expected - size)
                        .arg(expected);
            return false;
        }
        size -= copied;
    }
    return true;
}
