// Writes zip archives for tests through minizip's zip interface.
#include "zipwriter.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

namespace {

// "Version made by" Unix (3) and zip 2.0, so readers take the mode from the upper attribute
// half.
constexpr uLong VersionMadeByUnix = (3 << 8) | 20;
constexpr quint32 UnixDirectory = 0040000;
constexpr quint32 UnixRegularFile = 0100000;
constexpr quint32 DosDirectory = 0x10;

} // namespace

ZipWriter::ZipWriter(const QString &path)
    : handle(zipOpen(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE))
{
}

ZipWriter::~ZipWriter()
{
    (void)close();
}

bool ZipWriter::openEntry(const QByteArray &name, Method method, bool raw,
                          quint32 externalAttributes)
{
    if (!handle)
        return false;
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 1, 0, 2024};
    info.external_fa = externalAttributes;
    const int zipMethod = method == Stored ? 0 : Z_DEFLATED;
    const int level = method == Stored ? 0 : Z_DEFAULT_COMPRESSION;
    const int result =
        zipOpenNewFileInZip4(handle, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                             zipMethod, level, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                             Z_DEFAULT_STRATEGY, nullptr, 0, VersionMadeByUnix, 0);
    return result == ZIP_OK;
}

bool ZipWriter::addFile(const QByteArray &name, const QByteArray &content, Method method, int mode)
{
    const quint32 attributes = (UnixRegularFile | quint32(mode)) << 16;
    bool ok = openEntry(name, method, false, attributes);
    if (ok && !content.isEmpty())
        ok = zipWriteInFileInZip(handle, content.constData(), unsigned(content.size())) == ZIP_OK;
    if (ok)
        ok = zipCloseFileInZip(handle) == ZIP_OK;
    failed = failed || !ok;
    return ok;
}

bool ZipWriter::addDirectory(const QByteArray &name)
{
    const quint32 attributes = ((UnixDirectory | 0755) << 16) | DosDirectory;
    bool ok = openEntry(name, Stored, false, attributes);
    if (ok)
        ok = zipCloseFileInZip(handle) == ZIP_OK;
    failed = failed || !ok;
    return ok;
}

bool ZipWriter::addRawEntry(const QByteArray &name, const QByteArray &storedBytes, Method method,
                            quint32 crc, quint32 uncompressedSize)
{
    const quint32 attributes = (UnixRegularFile | 0644) << 16;
    bool ok = openEntry(name, method, true, attributes);
    if (ok && !storedBytes.isEmpty())
        ok = zipWriteInFileInZip(handle, storedBytes.constData(), unsigned(storedBytes.size())) ==
             ZIP_OK;
    if (ok)
        ok = zipCloseFileInZipRaw(handle, uncompressedSize, crc) == ZIP_OK;
    failed = failed || !ok;
    return ok;
}

bool ZipWriter::close()
{
    if (!handle)
        return false;
    const bool ok = zipClose(handle, nullptr) == ZIP_OK;
    handle = nullptr;
    return ok && !failed;
}

quint32 ZipWriter::crc32(const QByteArray &data)
{
    return quint32(
        ::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}
