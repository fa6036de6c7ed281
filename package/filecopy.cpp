// Copies one file inside the kernel.
#include "filecopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] bool isOpen() const { return fd >= 0; }
    // Closes now, so that a failing close (the last write error on some file systems) counts.
    [[nodiscard]] bool close()
    {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

    int fd;
};

// copy_file_range, then sendfile where the kernel or the file systems do not offer it; both
// leave the data in the kernel (and may share blocks on file systems that clone).
bool copyData(int from, int to, off_t size)
{
    bool rangeCopy = true;
    while (size > 0) {
        const size_t chunk = size_t(qMin<off_t>(size, 1 << 30));
        ssize_t copied = -1;
        if (rangeCopy) {
            copied = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
            if (copied < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                rangeCopy = false;
                continue;
            }
        } else {
            copied = ::sendfile(to, from, nullptr, chunk);
        }
        if (copied < 0 && errno == EINTR)
            continue;
        // A file that shrinks while it is copied ends the copy short of its first size.
        if (copied <= 0)
            return copied == 0;
        size -= copied;
    }
    return true;
}

} // namespace

bool FileCopy::copy(const QString &from, const QString &to)
{
    const QByteArray target = QFile::encodeName(to);
    Descriptor source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!source.isOpen() || ::fstat(source.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    Descriptor destination(
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!destination.isOpen())
        return false;
    const bool copied = copyData(source.fd, destination.fd, status.st_size) &&
                        ::fchmod(destination.fd, status.st_mode & 0777) == 0 && destination.close();
    if (!copied)
        ::unlink(target.constData());
    return copied;
}
