// The private cache that keeps what arrived of a package download that ended early, so that the
// next run continues it: $XDG_CACHE_HOME/vornupdater, by default ~/.cache/vornupdater.
//
// Each package has two entries, named by its published SHA-256 digest in lower-case hexadecimal:
// "<digest>.part", the bytes that arrived, and "<digest>.validator", the ETag or Last-Modified
// value of the response they came from, which a range request must carry so that the bytes of a
// changed file are never spliced onto them. Nothing else in the directory is touched.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

class DownloadCache
{
public:
    // At most this many bytes are kept in all; a package larger than that is not kept at all.
    static constexpr qint64 DefaultSizeLimit = qint64(1) * 1024 * 1024 * 1024;
    // A part untouched for this long is removed: its release has most likely been replaced.
    static constexpr qint64 DefaultAgeLimitSeconds = qint64(14) * 24 * 60 * 60;

    // $XDG_CACHE_HOME/vornupdater; where XDG_CACHE_HOME is unset, empty or relative (which the
    // XDG rules say to ignore), ~/.cache/vornupdater.
    [[nodiscard]] static QString defaultPath();

    explicit DownloadCache(const QString &path, qint64 sizeLimit = DefaultSizeLimit,
                           qint64 ageLimitSeconds = DefaultAgeLimitSeconds);

    // Creates the directory, mode 0700, with its missing parents, or takes the existing one when
    // it is a directory of this user's; a looser mode is narrowed to 0700. A symbolic link,
    // anything that is not a directory and another user's directory are refused and left as
    // they are. Then removes the parts past the caps (prune()). False, with errorString(), when
    // the cache cannot be used; the cache stays closed then.
    [[nodiscard]] bool open(const QDateTime &now = QDateTime::currentDateTimeUtc());
    [[nodiscard]] bool isOpen() const { return opened; }

    // Whether a package of this published size may be kept at all.
    [[nodiscard]] bool fits(qint64 size) const { return size <= sizeLimit; }
    // The path of the part of the package with this digest (lower-case hexadecimal).
    [[nodiscard]] QString partPath(const QByteArray &digest) const;
    // The validator kept with the part; empty when there is none or it cannot be read, and the
    // part must then start from zero.
    [[nodiscard]] QByteArray validator(const QByteArray &digest) const;
    // Replaces the validator kept with the part; an empty one removes it. The write is a rename,
    // so that a run killed meanwhile leaves the old validator or the new one, never a torn one.
    [[nodiscard]] bool keepValidator(const QByteArray &digest, const QByteArray &validator);
    // Removes the part and its validator; what cannot be removed is left with a warning.
    void discard(const QByteArray &digest);
    // Removes the parts not written to for longer than the age limit, then the least recently
    // written ones until the rest fit in the size limit; each with its validator. Validators
    // without a part go too.
    void prune(const QDateTime &now);

    [[nodiscard]] QString path() const { return directory; }
    [[nodiscard]] QString errorString() const { return error; }

private:
    [[nodiscard]] bool makePrivate();
    [[nodiscard]] QString validatorPath(const QByteArray &digest) const;

    QString directory;
    qint64 sizeLimit = DefaultSizeLimit;
    qint64 ageLimitSeconds = DefaultAgeLimitSeconds;
    bool opened = false;
    QString error;
};
