// Gathering, cutting and writing log lines.
#include "serverlog.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <unistd.h>

namespace {

// The time stamp changes once a second, so each thread formats it once a second.
QByteArray timeStamp()
{
    thread_local qint64 second = -1;
    thread_local QByteArray text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate).toLatin1();
    }
    return text;
}

// Cuts between characters, never inside one.
QByteArray cut(const QByteArray &line)
{
    if (line.size() <= ServerLog::maxLineLength)
        return line;
    qsizetype keep = ServerLog::maxLineLength;
    while (keep > 0 && (line.at(keep) & 0xc0) == 0x80)
        --keep;
    return line.left(keep) + "... (" + QByteArray::number(line.size() - keep) + " more bytes)";
}

} // namespace

ServerLog::ServerLog(int fd)
    : output(fd)
{
}

ServerLog::~ServerLog()
{
    QElapsedTimer waited;
    waited.start();
    flush();
    while (outgoing.size() > written && !broken) {
        const qint64 left = finalFlushMs - waited.elapsed();
        if (left <= 0 || !output.waitWritable(int(left)))
            return;
        flush();
    }
}

void ServerLog::client(const QByteArray &peer, const QByteArray &text)
{
    const QByteArray time = timeStamp();
    QByteArray line;
    line.reserve(time.size() + peer.size() + text.size() + 2);
    line.append(time).append(' ').append(peer).append(' ').append(text);
    append(line);
}

void ServerLog::server(const QString &text)
{
    append("vorn-update-server: " + text.toUtf8());
}

void ServerLog::append(const QByteArray &line)
{
    const QByteArray bytes = cut(line);
    const std::lock_guard<std::mutex> lock(mutex);
    if (outgoingSize + pending.size() + bytes.size() >= maxPendingBytes) {
        ++dropped;
        return;
    }
    pending += bytes;
    pending += '\n';
}

QByteArray ServerLog::printable(const std::string &utf8)
{
    const auto isControl = [](char c) {
        return (c >= 0 && c < 0x20) || c == 0x7f;
    };
    if (std::none_of(utf8.begin(), utf8.end(), isControl))
        return QByteArray(utf8.data(), qsizetype(utf8.size()));
    QByteArray result;
    result.reserve(qsizetype(utf8.size()));
    for (const char c : utf8) {
        if (isControl(c))
            result += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
        else
            result += c;
    }
    return result;
}

// The gathered lines are taken under the lock, once the last batch is written, and written
// outside it, so that workers go on gathering meanwhile. The count of lines dropped follows
// the lines gathered before them. A log that cannot be written at all (a closed standard error)
// loses its lines rather than stopping the service.
void ServerLog::takePending()
{
    long lost = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        outgoing = std::exchange(pending, QByteArray());
        lost = std::exchange(dropped, 0);
        outgoingSize = outgoing.size();
    }
    written = 0;
    if (lost > 0)
        outgoing += "vorn-update-server: " + QByteArray::number(lost) +
                    " log lines dropped: the log was not written fast enough\n";
}

void ServerLog::flush()
{
    if (written == outgoing.size())
        takePending();
    while (written < outgoing.size() && !broken) {
        const qint64 taken =
            output.write(outgoing.constData() + written, outgoing.size() - written);
        if (taken == 0)
            return;
        broken = taken < 0;
        written += taken;
    }
    // A written batch is let go at once rather than at the next flush: at thousands of lines a
    // second, it is a good part of the server's memory.
    outgoing = QByteArray();
    written = 0;
}
