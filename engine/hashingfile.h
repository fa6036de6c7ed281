// A file that keeps the SHA-256 digest and the count of the bytes it holds, so that a package is
// checked as it streams in, without reading it back.
#pragma once

#include "sha256.h"

#include <QFile>

class HashingFile : public QFile
{
    Q_OBJECT

public:
    HashingFile();

    // Starts a new digest and count, whatever the mode; the file's other open() overloads
    // are not for writing packages and stay hidden.
    bool open(OpenMode mode) override;
    // Opens the existing file for reading and writing without truncating it, digests and counts
    // the bytes it holds already, reading them from the file, and leaves the position at its
    // end, so that what is written next continues the digest. False when the file cannot be
    // opened or read; it is closed then.
    [[nodiscard]] bool openToContinue();
    // Empties the open file and starts a new digest and count. False when the file cannot be
    // truncated; what it held is then no part of the digest either.
    [[nodiscard]] bool restart();

    // The digest of every byte the file has held since open(): those it already held when it
    // was opened to continue, then every byte it accepted. What a failed flush loses is counted
    // too, but then the write has failed and the package is given up anyway.
    QByteArray sha256() const { return hash.result(); }
    qint64 bytesWritten() const { return written; }

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    Sha256 hash;
    qint64 written = 0;
};
