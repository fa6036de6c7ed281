// The new version of one file, written beside its target and renamed over it.
#include "replacementfile.h"

#include "filecopy.h"
#include "filedescriptor.h"
#include "filesync.h"
#include "systemerror.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden, so that a directory listing of the messenger does not show it, and ours by name,
// so that a recovery can tell it from any file of the messenger's.
const QString Prefix = QStringLiteral(".vornupdater-new-");
constexpr int RandomLength = 6;

bool isSameFile(const QString &one, const QString &other)
{
    struct stat first;
    struct stat second;
    return ::lstat(QFile::encodeName(one).constData(), &first) == 0 &&
           ::lstat(QFile::encodeName(other).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

ReplacementFile::ReplacementFile(const QString &target)
    : targetPath(target)
{
}

ReplacementFile::~ReplacementFile()
{
    temporary.close();
    if (fd >= 0)
        ::close(fd);
    if (!temporaryName.isEmpty())
        ::unlink(QFile::encodeName(temporaryName).constData());
}

bool ReplacementFile::open()
{
    if (isOpen() || !temporaryName.isEmpty()) {
        error = QStringLiteral("the replacement of %1 was already opened").arg(targetPath);
        return false;
    }
    const QString directory = QFileInfo(targetPath).absolutePath();
    QByteArray name = QFile::encodeName(directory + "/" + Prefix) + QByteArray(RandomLength, 'X');
    const int created = ::mkostemp(name.data(), O_CLOEXEC);
    if (created < 0)
        return fail("create a temporary file in", directory);
    fd = created;
    temporaryName = QFile::decodeName(name);
    if (!temporary.open(fd))
        return fail("open", temporaryName);
    return true;
}

bool ReplacementFile::adopt(const QString &source)
{
    if (isOpen() || !temporaryName.isEmpty()) {
        error = QStringLiteral("the replacement of %1 was already opened").arg(targetPath);
        return false;
    }
    const QString directory = QFileInfo(targetPath).absolutePath();
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = directory + "/" + Prefix;
        for (int index = 0; index < RandomLength; ++index)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()) ==
            0) {
            temporaryName = name;
            fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || !temporary.open(fd))
                return fail("open", temporaryName);
            return true;
        }
        if (errno != EEXIST) {
            error = SystemError::describe("link", source, errno);
            return false;
        }
    }
    error = SystemError::describe("link", source, EEXIST);
    return false;
}

bool ReplacementFile::copyFrom(const QString &source)
{
    if (!isOpen())
        return notOpen();
    FileDescriptor input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!input.isOpen())
        return fail("open", source);
    FileCopy copy;
    if (!copy.copyContent(input.get(), fd)) {
        error = QStringLiteral("copy %1: %2").arg(source, copy.errorString());
        failed = true;
        return false;
    }
    return true;
}

bool ReplacementFile::setMode(mode_t mode)
{
    if (!isOpen())
        return notOpen();
    if (::fchmod(fd, mode & 07777) != 0)
        return fail("set the mode of", temporaryName);
    return true;
}

bool ReplacementFile::sync()
{
    if (!isOpen())
        return notOpen();
    if (!checkDevice())
        return false;
    if (!FileSync::file(fd))
        return fail("flush", temporaryName);
    return true;
}

bool ReplacementFile::close()
{
    if (!isOpen())
        return notOpen();
    if (!checkDevice())
        return false;
    temporary.close();
    const int closing = fd;
    fd = -1;
    // The descriptor is released even when close reports the file system's last write error.
    if (::close(closing) != 0)
        return fail("close", temporaryName);
    return true;
}

bool ReplacementFile::commit()
{
    if (temporaryName.isEmpty())
        return notOpen();
    // The error of the step that failed stays the one to report.
    if (failed || (isOpen() && !close()))
        return false;
    // Renaming one link of a file over another link of the same file does nothing and leaves
    // both names: an adopted source installed twice is already in place.
    if (isSameFile(temporaryName, targetPath)) {
        if (::unlink(QFile::encodeName(temporaryName).constData()) != 0)
            return fail("remove", temporaryName);
        temporaryName.clear();
        return true;
    }
    if (::rename(QFile::encodeName(temporaryName).constData(),
                 QFile::encodeName(targetPath).constData()) != 0)
        return fail("rename over", targetPath);
    temporaryName.clear();
    return true;
}

bool ReplacementFile::checkDevice()
{
    if (!temporary.hasFailed())
        return true;
    error = QStringLiteral("write %1: %2").arg(temporaryName, temporary.errorString());
    failed = true;
    return false;
}

bool ReplacementFile::notOpen()
{
    error = QStringLiteral("the replacement of %1 is not open").arg(targetPath);
    return false;
}

bool ReplacementFile::fail(const QString &action, const QString &path)
{
    error = SystemError::describe(action, path, errno);
    failed = true;
    return false;
}

QString ReplacementFile::errorString() const
{
    if (error.isEmpty() && temporary.hasFailed())
        return QStringLiteral("write %1: %2").arg(temporaryName, temporary.errorString());
    return error;
}

bool ReplacementFile::isTemporaryName(const QString &fileName)
{
    return fileName.startsWith(Prefix) && fileName.size() == Prefix.size() + RandomLength;
}

QString ReplacementFile::temporaryPrefix()
{
    return Prefix;
}
