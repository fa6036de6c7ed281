// Where the server's log goes: standard error, written without ever blocking. A log that
// nobody reads (a full pipe, a stopped terminal) must not stop the thread that writes it,
// which also handles signals and reloads.
#pragma once

#include <QtGlobal>

class LogOutput
{
public:
    // Sets up writing to fd without blocking. The descriptor itself is shared with the
    // processes that handed it down, so its flags stay as they are: a pipe or a terminal is
    // opened anew with O_NONBLOCK, a socket is written with MSG_DONTWAIT; a regular file never
    // keeps a writer waiting.
    explicit LogOutput(int fd);
    ~LogOutput();

    LogOutput(const LogOutput &) = delete;
    LogOutput &operator=(const LogOutput &) = delete;

    // Writes what can be written now: the number of bytes taken, 0 when the output is full,
    // -1 when it cannot be written at all (closed, or gone).
    qint64 write(const char *data, qint64 size);
    // Waits up to timeoutMs until the output takes more; false on timeout.
    bool waitWritable(int timeoutMs) const;

private:
    enum class Kind { Plain, Reopened, Socket };

    int fd;
    Kind kind = Kind::Plain;
};
