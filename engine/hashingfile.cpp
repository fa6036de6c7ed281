// A file that digests what it holds.
#include "hashingfile.h"

namespace {

// What is digested at a time of the bytes kept from before.
constexpr qint64 ChunkSize = 64 * 1024;

} // namespace

HashingFile::HashingFile() = default;

bool HashingFile::open(OpenMode mode)
{
    hash.reset();
    written = 0;
    return QFile::open(mode);
}

bool HashingFile::openToContinue()
{
    if (!open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = QFile::read(chunk.data(), chunk.size());
        if (read < 0) {
            close();
            return false;
        }
        if (read == 0)
            break;
        hash.addData(chunk.constData(), read);
        written += read;
    }
    // A file that changed while it was read would leave a digest of no version of it.
    if (written != size()) {
        close();
        return false;
    }
    return true;
}

bool HashingFile::restart()
{
    hash.reset();
    written = 0;
    return seek(0) && resize(0);
}

qint64 HashingFile::writeData(const char *data, qint64 length)
{
    const qint64 accepted = QFile::writeData(data, length);
    if (accepted > 0) {
        hash.addData(data, accepted);
        written += accepted;
    }
    return accepted;
}
