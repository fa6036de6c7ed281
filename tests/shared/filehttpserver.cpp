// A real HTTP server serving a directory on loopback.
#include "filehttpserver.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// Prints the port it got, then serves until killed; logs one line per request on stderr.
const char script[] = R"(
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

QString python()
{
    const QString system = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    return system.isEmpty() ? QStandardPaths::findExecutable("python3") : system;
}

} // namespace

FileHttpServer::FileHttpServer(const QString &root)
    : root(root)
{
}

FileHttpServer::~FileHttpServer()
{
    process.kill();
    process.waitForFinished();
}

bool FileHttpServer::start()
{
    process.start(python(), {"-u", "-c", script, root});
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            qWarning() << "http.server did not start:" << process.readAllStandardError();
            return false;
        }
    }
    listeningPort = process.readLine().trimmed().toUShort();
    return listeningPort != 0;
}

QList<QByteArray> FileHttpServer::requestLines()
{
    log += process.readAllStandardError();
    static const QRegularExpression requestLine(R"re("([A-Z]+ \S+ HTTP/1\.\d)")re");
    QList<QByteArray> lines;
    for (const auto &match : requestLine.globalMatch(QString::fromLatin1(log)))
        lines.append(match.captured(1).toLatin1());
    return lines;
}
