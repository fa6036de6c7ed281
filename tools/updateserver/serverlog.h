// The server's log on standard error, shared by every worker thread. Workers only gather
// lines; one thread, the owner's, writes them out, a batch at a time and never waiting for the
// output, so that a slow log holds up neither a client nor the owner's signals and reloads.
#pragma once

#include "logoutput.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <string>

#include <unistd.h>

class ServerLog
{
public:
    // A line longer than this many bytes is cut, saying how much was left out, so that a
    // client cannot make the log grow by what it sends.
    static constexpr qsizetype maxLineLength = 1024;
    // Lines beyond this many bytes waiting unwritten (gathered or taken out but not yet written)
    // are dropped and counted instead, so that a stalled log cannot take the server's memory.
    static constexpr qsizetype maxPendingBytes = 8 * 1024 * 1024;
    // How often the owner calls flush().
    static constexpr int flushIntervalMs = 50;
    // How long the last flush waits for a log that does not take its lines.
    static constexpr int finalFlushMs = 500;

    // Writes to fd, by default standard error.
    explicit ServerLog(int fd = STDERR_FILENO);
    // Writes out what is left, waiting at most finalFlushMs for the output.
    ~ServerLog();

    // A line about a client: the UTC time, the client's address and port, the text (UTF-8).
    void client(const QByteArray &peer, const QByteArray &text);
    void client(const QByteArray &peer, const QString &text) { client(peer, text.toUtf8()); }
    // A line about the server itself, prefixed with the program's name.
    void server(const QString &text);
    // Writes what the output takes now and keeps the rest for the next call; never waits.
    // Call it from one thread only.
    void flush();

    // The UTF-8 text with its control characters written as \xNN, so that whatever a client
    // sends stays on one line. No byte of a longer UTF-8 character is a control character.
    static QByteArray printable(const std::string &utf8);

private:
    void append(const QByteArray &line);
    void takePending();

    LogOutput output;
    std::mutex mutex;
    QByteArray pending;         // gathered, under mutex
    long dropped = 0;           // lines dropped since the last take, under mutex
    qsizetype outgoingSize = 0; // of outgoing, under mutex
    QByteArray outgoing;        // taken out and not yet written; the flushing thread's own
    qsizetype written = 0;      // of outgoing
    bool broken = false;        // the output cannot be written at all
};
