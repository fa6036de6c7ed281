// Non-blocking writes to a descriptor that others share.
#include "logoutput.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

LogOutput::LogOutput(int shared)
    : fd(shared)
{
    struct stat status
    {
    };
    if (::fstat(shared, &status) != 0)
        return;
    if (S_ISSOCK(status.st_mode)) {
        kind = Kind::Socket;
        return;
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode))
        return;
    // Setting O_NONBLOCK on the shared descriptor would hand it to the shell or the service
    // manager as well; a descriptor of our own has flags of our own. Where this fails (no
    // /proc), the shared descriptor is made non-blocking after all: a log that stops the
    // server is worse.
    const std::string path = "/proc/self/fd/" + std::to_string(shared);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        fd = own;
        kind = Kind::Reopened;
        return;
    }
    const int flags = ::fcntl(shared, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(shared, F_SETFL, flags | O_NONBLOCK);
}

LogOutput::~LogOutput()
{
    if (kind == Kind::Reopened)
        ::close(fd);
}

qint64 LogOutput::write(const char *data, qint64 size)
{
    while (true) {
        const ssize_t written = kind == Kind::Socket
                                    ? ::send(fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : ::write(fd, data, size_t(size));
        if (written >= 0)
            return written;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool LogOutput::waitWritable(int timeoutMs) const
{
    pollfd output{fd, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&output, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}
