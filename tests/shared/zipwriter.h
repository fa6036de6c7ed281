// Writes zip archives for tests through minizip's zip interface. Names are written exactly as
// given, so hostile archives (absolute names, "..", overlong names) can be built in-process.
#pragma once

#include <QByteArray>
#include <QString>

class ZipWriter
{
public:
    enum Method { Stored, Deflated };

    // Creates (or replaces) the archive at path; isOpen() tells whether that worked.
    explicit ZipWriter(const QString &path);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    [[nodiscard]] bool isOpen() const { return handle != nullptr; }

    // A file entry with the given Unix mode.
    [[nodiscard]] bool addFile(const QByteArray &name, const QByteArray &content,
                               Method method = Deflated, int mode = 0644);
    // A directory entry; the name should end in "/".
    [[nodiscard]] bool addDirectory(const QByteArray &name);
    // An entry whose stored bytes are written as given, with the checksum and size the central
    // directory claims: garbage for a deflated entry gives a stream that does not inflate, a
    // wrong checksum for a stored one gives data that does not match it.
    [[nodiscard]] bool addRawEntry(const QByteArray &name, const QByteArray &storedBytes,
                                   Method method, quint32 crc, quint32 uncompressedSize);

    // Writes the central directory. False when any entry or the archive failed.
    [[nodiscard]] bool close();

    static quint32 crc32(const QByteArray &data);

private:
    [[nodiscard]] bool openEntry(const QByteArray &name, Method method, bool raw,
                                 quint32 externalAttributes);

    void *handle = nullptr;
    bool failed = false;
};
