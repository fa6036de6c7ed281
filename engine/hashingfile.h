// A file that keeps the SHA-256 digest and the count of the bytes written into it since it was
// opened, so that a package is checked as it streams in, without reading it back.
#pragma once

#include <QCryptographicHash>
#include <QFile>

class HashingFile : public QFile
{
    Q_OBJECT

public:
    HashingFile();

    // Starts a new digest and count, whatever the mode; the file's other open() overloads
    // are not for writing packages and stay hidden.
    bool open(OpenMode mode) override;

    // The digest of every byte the file has accepted since open(); what a failed flush loses
    // is counted too, but then the write has failed and the package is given up anyway.
    QByteArray sha256() const { return hash.result(); }
    qint64 bytesWritten() const { return written; }

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    QCryptographicHash hash;
    qint64 written = 0;
};
