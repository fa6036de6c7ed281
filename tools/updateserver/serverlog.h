// The server's log on standard error, shared by every worker thread. Lines are written whole
// and in order; under load they are gathered and written a batch at a time.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <mutex>

class ServerLog
{
public:
    // A line longer than this many characters is cut, saying how much was left out, so that a
    // client cannot make the log grow by what it sends.
    static constexpr qsizetype maxLineLength = 1024;

    ServerLog();
    ~ServerLog();

    // A line about a client: the UTC time, the client's address and port, the text.
    void client(const QString &peer, const QString &text);
    // A line about the server itself, prefixed with the program's name.
    void server(const QString &text);
    // Writes what is gathered. Called at least every flushIntervalMs by the owner.
    void flush();

    static constexpr int flushIntervalMs = 100;

private:
    void append(const QString &line);
    void writeOut();

    std::mutex mutex;
    QByteArray pending;
    QElapsedTimer sinceWrite;
};
