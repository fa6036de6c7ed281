// Patch making with libzstd's prefix reference.
#include "deltapatch.h"

#include "mappedfile.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <memory>
#include <vector>

#include <zstd.h>

namespace {

using CompressionContext = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

// Sets up the context for one frame against the reference; false with zstd's reason.
bool prepare(ZSTD_CCtx *context, const MappedFile &reference, qint64 newSize, QString &reason)
{
    const int window = DeltaPatch::windowLog(qint64(reference.size()), newSize);
    // Long-distance matching finds matches that lie far back in a large reference; the checksum
    // and content-size flags put a checksum and the new file's size into the frame.
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, DeltaPatch::compressionLevel},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_windowLog, window},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_contentSizeFlag, 1},
    };
    // The first parameter that zstd refuses, such as a window log outside its range, stops the
    // setup with zstd's error name.
    for (const auto &[parameter, value] : parameters) {
        const size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
        if (ZSTD_isError(result)) {
            reason = QString::fromLatin1(ZSTD_getErrorName(result));
            return false;
        }
    }
    // The pledged size has to equal the bytes fed in later; if the new file changes size while it
    // is read, zstd reports an error instead of ending the frame.
    size_t result = ZSTD_CCtx_setPledgedSrcSize(context, quint64(newSize));
    if (!ZSTD_isError(result))
        result = ZSTD_CCtx_refPrefix(context, reference.data(), reference.size());
    if (ZSTD_isError(result)) {
        reason = QString::fromLatin1(ZSTD_getErrorName(result));
        return false;
    }
    return true;
}

// Compresses input (the whole of it, or with ZSTD_e_end the end of the frame) into out.
bool compress(ZSTD_CCtx *context, ZSTD_inBuffer &input, ZSTD_EndDirective mode,
              std::vector<char> &buffer, QIODevice &out, QString &reason)
{
    // One call may fill the output buffer before it has taken all the input or flushed the frame,
    // so the loop writes what came out and calls again; with ZSTD_e_continue it is done once all
    // input is taken, and with ZSTD_e_end once zstd reports nothing left to flush.
    while (true) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const size_t remaining = ZSTD_compressStream2(context, &output, &input, mode);
        if (ZSTD_isError(remaining)) {
            reason = QString::fromLatin1(ZSTD_getErrorName(remaining));
            return false;
        }
        if (out.write(buffer.data(), qint64(output.pos)) != qint64(output.pos)) {
            reason = out.errorString();
            return false;
        }
        const bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
        if (done)
            return true;
    }
}

} // namespace

bool DeltaPatch::make(const QString &oldPath, const QString &newPath, QIODevice &out,
                      Digests &digests, QString &error)
{
    MappedFile reference;
    if (!reference.map(oldPath, error))
        return false;
    QFile source(newPath);
    if (!source.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(newPath, source.errorString());
        return false;
    }
    const CompressionContext context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    QString reason;
    // A null context means zstd could not allocate one; the size of the source at open time
    // becomes the pledged size.
    if (!context || !prepare(context.get(), reference, source.size(), reason)) {
        error = QStringLiteral("cannot patch %1: zstd: %2")
                    .arg(newPath, context ? reason : QStringLiteral("out of memory"));
        return false;
    }

    QCryptographicHash target(QCryptographicHash::Sha256);
    std::vector<char> chunk(ZSTD_CStreamInSize());
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    qint64 count;
    // The target digest is taken over exactly the bytes handed to zstd, so it describes what the
    // patch decodes to; a read result of -1 ends the loop and is reported below.
    while ((count = source.read(chunk.data(), qint64(chunk.size()))) > 0) {
        target.addData(QByteArrayView(chunk.data(), count));
        ZSTD_inBuffer input{chunk.data(), size_t(count), 0};
        if (!compress(context.get(), input, ZSTD_e_continue, buffer, out, reason)) {
            error = QStringLiteral("cannot patch %1: %2").arg(newPath, reason);
            return false;
        }
    }
    if (count < 0) {
        error = QStringLiteral("cannot read %1: %2").arg(newPath, source.errorString());
        return false;
    }
    // Empty input with ZSTD_e_end flushes the rest of the frame, including the checksum.
    ZSTD_inBuffer end{nullptr, 0, 0};
    if (!compress(context.get(), end, ZSTD_e_end, buffer, out, reason)) {
        error = QStringLiteral("cannot patch %1: %2").arg(newPath, reason);
        return false;
    }
    // The source digest is taken over the same mapped bytes that served as the reference.
    digests.source =
        QCryptographicHash::hash(QByteArrayView(reference.data(), qsizetype(reference.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    digests.target = target.result().toHex();
    return true;
}

// bits is the bit length of the larger size, and one more doubles it: for 104,857,600 bytes bits
// is 27 (2^26 < size < 2^27), so 28, a 256 MiB window, is asked for; two empty files give 1, which
// is raised to zstd's lower bound.
int DeltaPatch::windowLog(qint64 oldSize, qint64 newSize)
{
    const quint64 larger = quint64(std::max(oldSize, newSize));
    int bits = 0;
    while (bits < 64 && (larger >> bits) != 0)
        ++bits;
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    return std::clamp(bits + 1, bounds.lowerBound, bounds.upperBound);
}
