// The patch of one changed file in a delta package: the new file compressed as a zstd frame
// with the installed file as its reference ("patch from" mode), so that what the two share,
// even code that a recompilation moved far away, costs next to nothing.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class DeltaPatch
{
public:
    // A patch is made once and fetched by every updater, so it gets a high level, but not
    // zstd's slowest: on a two-core machine a 100 MB point release is patched in under a minute
    // at this level (44 KB at 12 in 9 s, 33 KB at 19 in 96 s; scripts/bench-delta.sh).
    static constexpr int compressionLevel = 15;

    // The SHA-256 digests (64 lower-case hex digits) that bind a patch to its files.
    struct Digests
    {
        QByteArray source; // the installed file the patch applies to
        QByteArray target; // the file it produces
    };

    // Writes into out one frame that decodes, with the file at oldPath as the reference
    // prefix, to the file at newPath. The old file is mapped rather than read, the new one is
    // streamed. The frame records the new file's size and a checksum; its window (see
    // windowLog) covers both files. False, with a reason naming the file, when either cannot
    // be read or out cannot be written; out then holds a partial frame.
    [[nodiscard]] static bool make(const QString &oldPath, const QString &newPath, QIODevice &out,
                                   Digests &digests, QString &error);

    // The window log asked for: at least twice the larger file, so that from anywhere in the
    // new file the whole reference is within reach. zstd lowers it to what the two files
    // together need, and writes that into the frame, whose decoder must allow it
    // (ZSTD_d_windowLogMax) when it is above zstd's default limit.
    static int windowLog(qint64 oldSize, qint64 newSize);
};
