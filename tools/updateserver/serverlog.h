// The server's log on standard error, shared by every worker thread. Workers only gather
// lines; one thread, the owner's, writes them out, a batch at a time, so that a slow log
// never holds up a client.
#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <string>

class ServerLog
{
public:
    // A line longer than this many bytes is cut, saying how much was left out, so that a
    // client cannot make the log grow by what it sends.
    static constexpr qsizetype maxLineLength = 1024;
    // Lines gathered beyond this many bytes, while the log is not written fast enough, are
    // dropped and counted instead, so that a stalled log cannot take the server's memory.
    static constexpr qsizetype maxPendingBytes = 8 * 1024 * 1024;
    // How often the owner calls flush().
    static constexpr int flushIntervalMs = 50;

    ~ServerLog();

    // A line about a client: the UTC time, the client's address and port, the text (UTF-8).
    void client(const QByteArray &peer, const QByteArray &text);
    void client(const QByteArray &peer, const QString &text) { client(peer, text.toUtf8()); }
    // A line about the server itself, prefixed with the program's name.
    void server(const QString &text);
    // Writes what is gathered. Call it from one thread only.
    void flush();

    // The UTF-8 text with its control characters written as \xNN, so that whatever a client
    // sends stays on one line. No byte of a longer UTF-8 character is a control character.
    static QByteArray printable(const std::string &utf8);

private:
    void append(const QByteArray &line);

    std::mutex mutex;
    QByteArray pending;
    long dropped = 0;
};
