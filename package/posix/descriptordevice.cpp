// A write-only QIODevice over a POSIX descriptor.
#include "descriptordevice.h"

#include <cerrno>
#include <unistd.h>

bool DescriptorDevice::open(int descriptor)
{
    fd = descriptor;
    failure = 0;
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void DescriptorDevice::close()
{
    QIODevice::close();
    fd = -1;
}

qint64 DescriptorDevice::readData(char *, qint64)
{
    return -1;
}

qint64 DescriptorDevice::writeData(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, data + done, size_t(size - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that made no progress without an error is a full disk all the same.
            failure = count < 0 ? errno : ENOSPC;
            setErrorString(qt_error_string(failure));
            return -1;
        }
        done += count;
    }
    return done;
}
