// Starting the workers and keeping the catalogue current.
#include "updateserver.h"

#include "cataloguedigest.h"
#include "pathguard.h"
#include "serverlog.h"
#include "serverworker.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections that wait to be accepted; the kernel caps it at net.core.somaxconn. A short queue
// overflows at a burst of clients, and a client whose connection is dropped there tries again
// only after a second.
constexpr int listenBacklog = 4096;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

socklen_t socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage)
{
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto &in = reinterpret_cast<sockaddr_in &>(storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof in;
    }
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(in6.sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
    in6.sin6_scope_id = address.scopeId().toUInt();
    return sizeof in6;
}

// A socket bound to the address and port; with sharePort, other sockets with the option may
// bind the same (SO_REUSEPORT), and the kernel spreads new connections over them. Returns -1
// after setting error.
int bindSocket(const QHostAddress &address, quint16 port, bool sharePort, QString &error)
{
    sockaddr_storage storage;
    const socklen_t length = socketAddress(address, port, storage);
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemError("socket");
        return -1;
    }
    const int on = 1;
    const bool ok =
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        (!sharePort || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0) &&
        (storage.ss_family == AF_INET ||
         ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0);
    if (!ok || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        error = systemError(ok ? "bind" : "setsockopt");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Any process of the same user may join a port shared with SO_REUSEPORT and take a share of
// its clients, such as a second server started by mistake. A socket that does not share binds
// only to a port that nobody holds, so trying one first keeps the port to this server.
bool portIsFree(const QHostAddress &address, quint16 port, QString &error)
{
    const int probe = bindSocket(address, port, false, error);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

int openListeningSocket(const QHostAddress &address, quint16 port, QString &error)
{
    const int fd = bindSocket(address, port, true, error);
    if (fd >= 0 && ::listen(fd, listenBacklog) != 0) {
        error = systemError("listen");
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
}

} // namespace

UpdateServer::UpdateServer(const QString &catalogueDirectory,
                           std::shared_ptr<const Catalogue> catalogue, const ClientLimits &limits,
                           ConnectionSlots &connections, ServerLog &log, int rescanMs,
                           QObject *parent)
    : QObject(parent)
    , catalogueDirectory(catalogueDirectory)
    , catalogue(std::move(catalogue))
    , limits(limits)
    , connections(connections)
    , log(log)
    , lastSeenDigest(this->catalogue.current()->digest())
{
    // Publishing writes several files; one reload after the burst sees them all.
    reloadDelay.setSingleShot(true);
    reloadDelay.setInterval(200);
    connect(&reloadDelay, &QTimer::timeout, this, [this] { reloadIfChanged("change"); });
    connect(&watcher, &QFileSystemWatcher::directoryChanged, &reloadDelay,
            qOverload<>(&QTimer::start));
    connect(&watcher, &QFileSystemWatcher::fileChanged, &reloadDelay, qOverload<>(&QTimer::start));
    watchCatalogue();
    connect(&rescan, &QTimer::timeout, this, [this] { reloadIfChanged("rescan"); });
    if (rescanMs > 0)
        rescan.start(rescanMs);
    connect(&logFlush, &QTimer::timeout, this, [this] { this->log.flush(); });
    logFlush.start(ServerLog::flushIntervalMs);
    connect(&refusalReport, &QTimer::timeout, this, [this] { refusals.report(this->log); });
    refusalReport.start(RefusalSummary::intervalMs);
}

UpdateServer::~UpdateServer()
{
    stopWorkers();
    refusals.report(log);
}

void UpdateServer::stopWorkers()
{
    for (const auto &worker : workers)
        worker->stop();
    for (std::thread &thread : threads)
        thread.join();
    threads.clear();
    workers.clear();
}

bool UpdateServer::listen(const QHostAddress &address, quint16 port, int count, QString &error)
{
    if (port != 0 && !portIsFree(address, port, error))
        return false;
    for (int i = 0; i < count; ++i) {
        const int fd = openListeningSocket(address, port, error);
        if (fd < 0 || !startWorker(fd, error)) {
            stopWorkers();
            return false;
        }
        // The first socket picks the port when asked for a free one; the others join it.
        port = boundPort(fd);
        listeningPort = port;
    }
    return true;
}

bool UpdateServer::startWorker(int listeningSocket, QString &error)
{
    auto worker = std::make_unique<ServerWorker>(listeningSocket, catalogue, connections, limits,
                                                 refusals, log);
    if (!worker->open(error))
        return false;
    threads.emplace_back(&ServerWorker::run, worker.get());
    workers.push_back(std::move(worker));
    return true;
}

// The watches follow what the path names now: a directory or a file replaced by a rename
// drops out of a watch, which stays with what was renamed away.
void UpdateServer::watchCatalogue()
{
    const QStringList watched = watcher.files() + watcher.directories();
    if (!watched.isEmpty())
        watcher.removePaths(watched);
    const QDir dir(catalogueDirectory);
    if (!dir.exists())
        return;
    watcher.addPath(catalogueDirectory);
    for (const QString &name : Catalogue::descriptionNames(dir))
        watcher.addPath(PathGuard::join(catalogueDirectory, name));
}

// A watch reports any change in the directory, and a rescan finds none most of the time: only
// a catalogue that differs from the one last seen is loaded (and logged).
void UpdateServer::reloadIfChanged(const QString &cause)
{
    const QByteArray seen = CatalogueDigest::ofDirectory(catalogueDirectory);
    if (seen != lastSeenDigest)
        load(cause, seen);
}

void UpdateServer::reload(const QString &cause)
{
    load(cause, CatalogueDigest::ofDirectory(catalogueDirectory));
}

// seen is the directory's digest taken before the load: should the directory change during
// it, the next look sees a difference and loads again.
void UpdateServer::load(const QString &cause, const QByteArray &seen)
{
    auto reloaded = std::make_shared<Catalogue>();
    QStringList problems;
    QStringList warnings;
    const bool loaded = reloaded->load(catalogueDirectory, problems, warnings);
    for (const QString &text : warnings)
        log.server(QStringLiteral("warning: %1").arg(text));
    for (const QString &text : problems)
        log.server(text);
    watchCatalogue();
    if (!loaded) {
        lastSeenDigest = seen;
        log.server(QStringLiteral("catalogue not reloaded (%1); still serving %2")
                       .arg(cause, catalogue.current()->summary()));
        return;
    }
    lastSeenDigest = reloaded->digest();
    const QString summary = reloaded->summary();
    catalogue.replace(std::move(reloaded));
    log.server(QStringLiteral("catalogue reloaded (%1): %2").arg(cause, summary));
}
