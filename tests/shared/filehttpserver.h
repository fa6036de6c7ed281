// A real HTTP server (Python's http.server) serving a directory on 127.0.0.1 on a free port,
// for as long as the object lives.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

class FileHttpServer
{
public:
    explicit FileHttpServer(const QString &root);
    ~FileHttpServer();

    // Starts the server and waits until it listens; false (with a warning) when it cannot.
    [[nodiscard]] bool start();
    quint16 port() const { return listeningPort; }
    // The request lines logged so far ("GET /a.zip HTTP/1.1"), in order. The server logs a
    // request after answering it, so poll this with QTRY_*.
    QList<QByteArray> requestLines();

private:
    QString root;
    QProcess process;
    quint16 listeningPort = 0;
    QByteArray log;
};
