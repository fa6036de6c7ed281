// Flushes files, directories and file systems to the disk.
#include "filesync.h"

#include "filedescriptor.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<quint64> calls{0};

// A flush interrupted by a signal has flushed nothing that can be relied on, so it is repeated.
template<typename Call>
bool counted(Call call)
{
    for (;;) {
        ++calls;
        if (call() == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

FileDescriptor openForSync(const QString &path, int flags)
{
    return FileDescriptor(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
}

} // namespace

bool FileSync::file(int fd)
{
    return counted([fd] { return ::fsync(fd); });
}

bool FileSync::data(int fd)
{
    return counted([fd] { return ::fdatasync(fd); });
}

bool FileSync::directory(const QString &path)
{
    FileDescriptor directory = openForSync(path, O_RDONLY | O_DIRECTORY);
    return directory.isOpen() && file(directory.get()) && directory.close();
}

bool FileSync::fileSystem(const QString &path)
{
    FileDescriptor any = openForSync(path, O_RDONLY);
    return any.isOpen() && counted([&any] { return ::syncfs(any.get()); }) && any.close();
}

quint64 FileSync::callCount()
{
    return calls;
}
