// The new version of one file, written beside its target under a temporary name and renamed
// over it in one step, so that at no instant is the target missing or partial.
#pragma once

#include "descriptordevice.h"
#include "filedescriptor.h"

#include <QString>

#include <functional>

#include <sys/types.h>

// Use: open(), then write into device() or copyFrom() a source (one of the two), setMode(),
// sync() (or flush many files at once with FileSync::fileSystem before their commits), perhaps
// close(), commit().
// Until commit succeeds the target is untouched; an object destroyed before that removes its
// temporary file, and a failed commit cannot be repeated. A crash leaves the temporary file
// behind, under a name that isTemporaryName() recognises.
class ReplacementFile
{
public:
    // The target by its path; its directory is opened by that path.
    explicit ReplacementFile(const QString &target);
    // The target as name in the open directory, which this object keeps a descriptor of, so that
    // the file goes where the directory was found (an install root's, opened beneath the root)
    // whatever its path leads to later. target is the path that messages name.
    ReplacementFile(int directory, const QString &name, const QString &target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Creates the temporary file, empty, mode 0600 and new (never an existing file opened), in
    // the target's directory, which must exist. The target itself need not exist.
    [[nodiscard]] bool open();
    // Where to write the content, unbuffered (write in large pieces). After a failed write,
    // sync() and commit() fail too, so that an incomplete file is never installed.
    QIODevice *device() { return &temporary; }
    // Instead of open() and a copy: takes the regular file source itself as the new version,
    // by a hard link under a temporary name beside the target, so that no data is copied.
    // source must not change until commit(). False where no link can be made (another file
    // system, one without links), leaving nothing behind, so that the caller can copy instead.
    [[nodiscard]] bool adopt(const QString &source);
    // Copies the whole regular file source into the temporary file inside the kernel. A source
    // that changes its length during the copy fails it.
    [[nodiscard]] bool copyFrom(const QString &source);
    // The same from an open file; source names it in messages.
    [[nodiscard]] bool copyFromDescriptor(int input, const QString &source);
    // The target's final permission bits (and set-id and sticky bits), e.g. 0755.
    [[nodiscard]] bool setMode(mode_t mode);
    // Flushes the content and mode to the disk (fsync).
    [[nodiscard]] bool sync();
    // Ends the writing: closes the temporary file's descriptor, reporting the file system's
    // last write error, so that a batch of many files does not hold a descriptor each until
    // their commits. Only commit() may follow.
    [[nodiscard]] bool close();
    // Closes the temporary file if it is still open, then renames it over the target (replacing a
    // file or symbolic link there, not a directory). Refused after any failed step, a failed write
    // into device() included, so that a caller who missed a failure still cannot install an
    // incomplete file. The rename itself reaches the disk with the directory's next flush
    // (FileSync::directory or FileSync::fileSystem). A failure leaves the target as it was.
    [[nodiscard]] bool commit();

    QString target() const { return targetPath; }
    // Empty until open() succeeded and again after commit().
    QString temporaryPath() const { return temporaryName; }
    // Why the last step failed, a failed write into device() included.
    QString errorString() const;

    // True for the names this class gives its temporary files, so that a recovery can remove
    // what a killed run left.
    [[nodiscard]] static bool isTemporaryName(const QString &fileName);

private:
    [[nodiscard]] bool isOpen() const { return fd >= 0; }
    [[nodiscard]] bool openDirectory();
    [[nodiscard]] bool createTemporary(const std::function<bool(const QByteArray &)> &create);
    [[nodiscard]] bool checkDevice();
    [[nodiscard]] bool notOpen();
    [[nodiscard]] bool fail(const QString &action, const QString &path);

    QString targetPath;
    QByteArray targetName;
    FileDescriptor directory;
    bool givenDirectory = false;
    // The temporary file's name in the directory, and its path for messages.
    QByteArray temporaryBase;
    QString temporaryName;
    DescriptorDevice temporary;
    int fd = -1;
    bool failed = false;
    QString error;
};
