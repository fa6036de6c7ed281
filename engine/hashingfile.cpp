// A file that digests what is written into it.
#include "hashingfile.h"

HashingFile::HashingFile()
    : hash(QCryptographicHash::Sha256)
{
}

bool HashingFile::open(OpenMode mode)
{
    hash.reset();
    written = 0;
    return QFile::open(mode);
}

qint64 HashingFile::writeData(const char *data, qint64 length)
{
    const qint64 accepted = QFile::writeData(data, length);
    if (accepted > 0) {
        hash.addData(QByteArrayView(data, accepted));
        written += accepted;
    }
    return accepted;
}
