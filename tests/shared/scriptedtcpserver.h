// A TCP server on 127.0.0.1 for tests: plays a script on each connection it accepts and records
// what the client sent. It runs in its own thread, so the client may block the test's thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class QTcpSocket;

class ScriptedTcpServer
{
public:
    struct Step
    {
        enum Kind { Receive, Send, Drip, Pause, Close };
        Kind kind;
        QByteArray bytes;
        qsizetype count = 0;
        int milliseconds = 0;
    };

    // Waits until the client has sent this many bytes in all on the connection (at most 10 s).
    static Step receive(qsizetype totalBytes);
    // Sends the bytes in one write.
    static Step send(const QByteArray &bytes);
    // Sends the bytes one at a time, pausing between them, while the client stays connected.
    static Step drip(const QByteArray &bytes, int intervalMs);
    // Lets time pass, as a slow server does.
    static Step pause(int milliseconds);
    // Closes the connection. Without it the connection is held open after the last step, and
    // the server keeps recording until the client closes it.
    static Step close();

    // The first connection plays scripts[0], the second scripts[1], and so on; connections past
    // the end play the last script. Connections are served one after the other.
    explicit ScriptedTcpServer(const QList<QList<Step>> &scripts);
    ~ScriptedTcpServer();

    quint16 port() const { return listeningPort; }
    // What the client sent, per accepted connection.
    QList<QByteArray> received() const;
    // Waits until `count` connections have ended; false after timeoutMs.
    [[nodiscard]] bool waitForEndedConnections(int count, int timeoutMs);

    // A port on 127.0.0.1 where nothing listens.
    static quint16 unusedPort();

private:
    void serve();
    void play(const QList<Step> &script, QTcpSocket &connection, int index);
    void readAvailable(QTcpSocket &connection, int index, int waitMs);
    void holdUntilClosed(QTcpSocket &connection, int index);
    bool connectionUsable(const QTcpSocket &connection) const;

    const QList<QList<Step>> scripts;
    std::unique_ptr<QThread> thread;
    std::atomic<bool> stopping{false};
    quint16 listeningPort = 0;

    mutable QMutex mutex;
    QWaitCondition changed;
    bool listening = false;
    QList<QByteArray> receivedBytes;
    int endedConnections = 0;
};
