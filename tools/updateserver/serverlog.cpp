// Gathering, cutting and writing log lines.
#include "serverlog.h"

#include <QDateTime>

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

ServerLog::~ServerLog()
{
    flush();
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
    if (pending.size() + bytes.size() >= maxPendingBytes) {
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

// The gathered lines are taken under the lock and written outside it, so that workers go on
// gathering while they are written. A log that cannot be written (a closed standard error)
// loses its lines rather than stopping the service.
void ServerLog::flush()
{
    QByteArray batch;
    long lost = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        batch = std::exchange(pending, QByteArray());
        lost = std::exchange(dropped, 0);
    }
    if (lost > 0)
        batch += "vorn-update-server: " + QByteArray::number(lost) +
                 " log lines dropped: the log was not written fast enough\n";
    const char *data = batch.constData();
    qsizetype left = batch.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
}
