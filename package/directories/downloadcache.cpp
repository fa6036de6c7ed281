// The private cache of package downloads that ended early.
#include "downloadcache.h"

#include "filedescriptor.h"
#include "owndirectory.h"
#include "pathguard.h"
#include "systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An ETag or an HTTP date is a few dozen characters; a longer file is not one of ours.
constexpr qint64 MaxValidatorSize = 1024;

struct Part
{
    QByteArray digest;
    qint64 size = 0;
    qint64 modified = 0;
};

// The validator goes into a request header as it is: a line break would start another header.
bool isHeaderValue(const QByteArray &value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

} // namespace

QString DownloadCache::defaultPath()
{
    const QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base =
        QDir::isAbsolutePath(cacheHome) ? cacheHome : PathGuard::join(QDir::homePath(), ".cache");
    return PathGuard::join(base, "vornupdater");
}

DownloadCache::DownloadCache(const QString &path, qint64 sizeLimit, qint64 ageLimitSeconds)
    : directory(path)
    , sizeLimit(sizeLimit)
    , ageLimitSeconds(ageLimitSeconds)
{
}

bool DownloadCache::open(const QDateTime &now)
{
    opened = false;
    if (!QDir::isAbsolutePath(directory)) {
        error = QStringLiteral("use %1: not an absolute path").arg(directory);
        return false;
    }
    if (!makePrivate())
        return false;
    opened = true;
    prune(now);
    return true;
}

bool DownloadCache::makePrivate()
{
    return OwnDirectory::makePrivate(directory, error);
}

QString DownloadCache::partPath(const QByteArray &digest) const
{
    return PathGuard::join(directory, QString::fromLatin1(digest) + ".part");
}

QString DownloadCache::validatorPath(const QByteArray &digest) const
{
    return PathGuard::join(directory, QString::fromLatin1(digest) + ".validator");
}

QByteArray DownloadCache::validator(const QByteArray &digest) const
{
    QFile file(validatorPath(digest));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray value = file.read(MaxValidatorSize + 1);
    if (value.size() > MaxValidatorSize || !isHeaderValue(value))
        return QByteArray();
    return value;
}

// The old validator goes first: should the new one fail to be written, the part is left with
// none, so that it starts from zero, rather than with one of another response.
bool DownloadCache::keepValidator(const QByteArray &digest, const QByteArray &validator)
{
    const QString path = validatorPath(digest);
    if (QFile::exists(path) && !QFile::remove(path)) {
        error = QStringLiteral("remove %1: cannot remove it").arg(path);
        return false;
    }
    if (validator.isEmpty())
        return true;
    if (validator.size() > MaxValidatorSize || !isHeaderValue(validator)) {
        error = QStringLiteral("keep a validator in %1: it is not a header value").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(validator) != validator.size() ||
        !file.commit()) {
        error = QStringLiteral("write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void DownloadCache::discard(const QByteArray &digest)
{
    for (const QString &path : {partPath(digest), validatorPath(digest)}) {
        if (!QFile::remove(path) && QFileInfo(path).exists())
            qWarning("Could not remove %s from the download cache", qPrintable(path));
    }
}

// Whatever carries a cache name but is not a plain file of this user's with one link (a link,
// a directory, another user's file left from when the directory was open to others) goes too:
// a part is written by its name, and no one else may hold the file behind it.
void DownloadCache::prune(const QDateTime &now)
{
    if (!opened)
        return;
    static const QRegularExpression entryName(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9a-f]{64})\\.(part|validator)")));
    QList<Part> parts;
    QSet<QByteArray> validators;
    QSet<QByteArray> untrusted;
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = entryName.match(name);
        struct stat status = {};
        if (!match.hasMatch() ||
            ::lstat(QFile::encodeName(PathGuard::join(directory, name)).constData(), &status) != 0)
            continue;
        const QByteArray digest = match.captured(1).toLatin1();
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
            untrusted.insert(digest);
        else if (match.captured(2) == QLatin1String("validator"))
            validators.insert(digest);
        else
            parts.append({digest, qint64(status.st_size), qint64(status.st_mtim.tv_sec)});
    }
    for (const QByteArray &digest : std::as_const(untrusted))
        discard(digest);
    std::sort(parts.begin(), parts.end(),
              [](const Part &a, const Part &b) { return a.modified > b.modified; });
    const qint64 oldest = now.toSecsSinceEpoch() - ageLimitSeconds;
    qint64 total = 0;
    for (const Part &part : std::as_const(parts)) {
        validators.remove(part.digest);
        if (untrusted.contains(part.digest))
            continue;
        if (part.modified < oldest || part.size > sizeLimit - total) {
            discard(part.digest);
            continue;
        }
        total += part.size;
    }
    for (const QByteArray &digest : std::as_const(validators))
        discard(digest);
}
