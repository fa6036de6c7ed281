// Gathering, cutting and writing log lines.
#include "serverlog.h"

#include <QDateTime>

#include <cerrno>
#include <unistd.h>

namespace {

// Past this much, the gathered lines are written at once rather than at the next interval.
constexpr qsizetype batchBytes = 64 * 1024;

// The time stamp changes once a second, so each thread formats it once a second.
QString timeStamp()
{
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate);
    }
    return text;
}

QString cut(const QString &line)
{
    if (line.size() <= ServerLog::maxLineLength)
        return line;
    qsizetype keep = ServerLog::maxLineLength;
    if (line.at(keep - 1).isHighSurrogate())
        --keep;
    return line.left(keep) + QStringLiteral("... (%1 more characters)").arg(line.size() - keep);
}

} // namespace

ServerLog::ServerLog()
{
    sinceWrite.start();
}

ServerLog::~ServerLog()
{
    flush();
}

void ServerLog::client(const QString &peer, const QString &text)
{
    append(timeStamp() + QLatin1Char(' ') + peer + QLatin1Char(' ') + text);
}

void ServerLog::server(const QString &text)
{
    append(QStringLiteral("vorn-update-server: ") + text);
}

// At a quiet time a line is written at once; under load it waits for the interval or a full
// batch, which saves a system call per client.
void ServerLog::append(const QString &line)
{
    const QByteArray bytes = cut(line).toUtf8();
    const std::lock_guard<std::mutex> lock(mutex);
    pending += bytes;
    pending += '\n';
    if (pending.size() >= batchBytes || sinceWrite.hasExpired(flushIntervalMs))
        writeOut();
}

void ServerLog::flush()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!pending.isEmpty())
        writeOut();
}

// Called with the mutex held, so that batches never interleave. A log that cannot be written
// (a closed standard error) loses its lines rather than stopping the service.
void ServerLog::writeOut()
{
    const char *data = pending.constData();
    qsizetype left = pending.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
    pending.resize(0); // keeps the allocation for the next batch
    sinceWrite.restart();
}
