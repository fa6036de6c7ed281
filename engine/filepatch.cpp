// The rebuilding of one patched file from the installed one.
#include "filepatch.h"

#include "filedescriptor.h"
#include "rootdirectory.h"
#include "sha256.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The stable output buffer is what lets the decoder write straight into the mapped new file
// instead of keeping a window of its own as large as that file.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace {

// Enough for any frame a publisher makes with default settings, whatever the files' sizes.
constexpr int CommonWindowLog = 27;

// A file mapped whole; an empty file maps to nothing, which mmap refuses.
class Mapping
{
public:
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping()
    {
        if (address != MAP_FAILED)
            ::munmap(address, length);
    }

    [[nodiscard]] bool map(int fd, size_t size, int protection)
    {
        length = size;
        if (size == 0)
            return true;
        address = ::mmap(nullptr, size, protection,
                         protection & PROT_WRITE ? MAP_SHARED : MAP_PRIVATE, fd, 0);
        return address != MAP_FAILED;
    }
    [[nodiscard]] char *data() const
    {
        return address == MAP_FAILED ? nullptr : static_cast<char *>(address);
    }
    [[nodiscard]] size_t size() const { return length; }

private:
    void *address = MAP_FAILED;
    size_t length = 0;
};

struct DecoderFree
{
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

// The smallest n with 2^n >= size, for size >= 1.
int bitsFor(unsigned long long size)
{
    int bits = 0;
    while (bits < 64 && (1ULL << bits) < size)
        ++bits;
    return bits;
}

// A frame needs at most a window that reaches from the end of the new file back to the start of
// the reference; one that asks for more is refused before the decoder reserves anything for it.
int windowLogLimit(size_t referenceSize, unsigned long long contentSize)
{
    const int needed = bitsFor(referenceSize + contentSize) + 1;
    return std::min(std::max(needed, CommonWindowLog), int(ZSTD_WINDOWLOG_MAX));
}

QByteArray hexDigest(const char *data, size_t size)
{
    Sha256 hash;
    // Sha256 takes qsizetype pieces; a mapped file may be larger than one.
    constexpr size_t Piece = size_t(1) << 30;
    for (size_t done = 0; done < size; done += std::min(Piece, size - done))
        hash.addData(data + done, qsizetype(std::min(Piece, size - done)));
    return hash.result().toHex();
}

// Decodes the patch, a single zstd frame that states the size of the file it makes, into output
// against the reference; the text of what went wrong, or nothing.
QString decode(const Mapping &reference, int patch, int output, const QByteArray &target)
{
    char header[ZSTD_FRAMEHEADERSIZE_MAX];
    const ssize_t headerSize = ::pread(patch, header, sizeof header, 0);
    if (headerSize < 0)
        return QStringLiteral("the patch cannot be read: %1").arg(qt_error_string(errno));
    const unsigned long long contentSize = ZSTD_getFrameContentSize(header, size_t(headerSize));
    if (contentSize == ZSTD_CONTENTSIZE_UNKNOWN || contentSize == ZSTD_CONTENTSIZE_ERROR ||
        contentSize > (unsigned long long)std::numeric_limits<off_t>::max())
        return QStringLiteral("the patch is not a zstd frame that states the size of its file");
    // Reserved first, so that a full disk fails here instead of as a fault in the mapping.
    const int reserved = contentSize == 0 ? 0 : ::posix_fallocate(output, 0, off_t(contentSize));
    if (reserved != 0)
        return QStringLiteral("cannot write the new file: %1").arg(qt_error_string(reserved));
    Mapping made;
    if (!made.map(output, size_t(contentSize), PROT_READ | PROT_WRITE))
        return QStringLiteral("cannot map the new file: %1").arg(qt_error_string(errno));

    const std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
    if (!decoder ||
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax,
                                            windowLogLimit(reference.size(), contentSize))) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_stableOutBuffer, 1)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(decoder.get(), reference.data(), reference.size())))
        return QStringLiteral("the zstd decoder cannot be set up");
    ZSTD_outBuffer out = {made.data(), made.size(), 0};
    std::vector<char> buffer(ZSTD_DStreamInSize());
    Sha256 hash;
    size_t remaining = 1;
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(patch, buffer.data(), buffer.size(), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return QStringLiteral("the patch cannot be read: %1").arg(qt_error_string(errno));
        if (count == 0)
            break;
        offset += count;
        ZSTD_inBuffer in = {buffer.data(), size_t(count), 0};
        while (in.pos < in.size) {
            if (remaining == 0)
                return QStringLiteral("the patch holds more than one zstd frame");
            const size_t written = out.pos;
            remaining = ZSTD_decompressStream(decoder.get(), &out, &in);
            if (ZSTD_isError(remaining))
                return QStringLiteral("the patch does not decode: %1")
                    .arg(QString::fromLatin1(ZSTD_getErrorName(remaining)));
            hash.addData(made.data() + written, qsizetype(out.pos - written));
        }
    }
    if (remaining != 0 || out.pos != out.size)
        return QStringLiteral("the patch ends before its file does");
    if (hash.result().toHex() != target)
        return QStringLiteral("the rebuilt file differs from the published one");
    return QString();
}

} // namespace

FilePatch::FilePatch(const QString &relative, const QByteArray &source, const QByteArray &target)
    : relative(relative)
    , source(source.toLower())
    , target(target.toLower())
{
}

bool FilePatch::apply(RootDirectory &root, int patchDescriptor, const QString &outputPath)
{
    const FileDescriptor directory = root.openDirectory(RootDirectory::parentOf(relative));
    if (!directory.isOpen())
        return fail(
            QStringLiteral("the installed file cannot be opened: %1").arg(root.errorString()));
    const QByteArray name = QFile::encodeName(RootDirectory::nameOf(relative));
    // Non-blocking, so that a FIFO in the file's place is refused below instead of waited on.
    const FileDescriptor installed(
        ::openat(directory.get(), name.constData(),
                 O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!installed.isOpen() && errno == ELOOP)
        return fail(QStringLiteral("the installed file is a symbolic link"));
    if (!installed.isOpen())
        return fail(
            QStringLiteral("the installed file cannot be opened: %1").arg(qt_error_string(errno)));
    struct stat status = {};
    if (::fstat(installed.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(QStringLiteral("the installed file is not a regular file"));
    Mapping reference;
    if (!reference.map(installed.get(), size_t(status.st_size), PROT_READ))
        return fail(
            QStringLiteral("the installed file cannot be mapped: %1").arg(qt_error_string(errno)));
    // Checked through the mapping the patch reads; should the file change after this check,
    // the rebuilt file fails its own digest.
    if (hexDigest(reference.data(), reference.size()) != source)
        return fail(QStringLiteral("the installed file differs from the one the patch applies to"));

    const QByteArray output = QFile::encodeName(outputPath);
    FileDescriptor made(
        ::open(output.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!made.isOpen())
        return fail(QStringLiteral("cannot create %1: %2").arg(outputPath, qt_error_string(errno)));
    error = decode(reference, patchDescriptor, made.get(), target);
    if (!made.close() && error.isEmpty())
        error = QStringLiteral("cannot write %1: %2").arg(outputPath, qt_error_string(errno));
    if (error.isEmpty())
        return true;
    ::unlink(output.constData());
    return false;
}

bool FilePatch::fail(const QString &why)
{
    error = why;
    return false;
}
