// The worker's event loop: accepting within the shared connection slots, serving ready
// clients, and closing those whose time is up.
#include "serverworker.h"

#include "connectionslots.h"
#include "serverlog.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// New connections taken per turn of the loop, so that a burst of them does not keep the
// clients already accepted waiting.
constexpr int acceptBatch = 64;

quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
}

} // namespace

ServerWorker::ServerWorker(int listeningSocket, const SharedCatalogue &catalogue,
                           ConnectionSlots &connections, const ClientLimits &limits, ServerLog &log)
    : listener(listeningSocket)
    , catalogue(catalogue)
    , connections(connections)
    , limits(limits)
    , log(log)
{
}

ServerWorker::~ServerWorker()
{
    for (Client &client : clients)
        connections.release(client.address);
    clients.clear();
    for (const int fd : {listener, epoll, wake}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool ServerWorker::open(QString &error)
{
    epoll = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event listening{};
    listening.events = EPOLLIN;
    listening.data.ptr = &listener;
    epoll_event woken{};
    woken.events = EPOLLIN;
    woken.data.ptr = &wake;
    if (epoll < 0 || wake < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listening) != 0 ||
        epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &woken) != 0) {
        error = QStringLiteral("cannot set up a worker's event loop: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void ServerWorker::stop()
{
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
}

void ServerWorker::run()
{
    epoll_event events[256];
    while (!stopping) {
        const int ready = epoll_wait(epoll, events, 256, msUntilNextDeadline());
        if (!accepting)
            watchListener(true);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == &wake)
                stopping = true;
            else if (events[i].data.ptr == &listener)
                acceptClients();
            else
                serve(*static_cast<Client *>(events[i].data.ptr));
        }
        expireClients();
    }
}

void ServerWorker::watchListener(bool accept)
{
    epoll_event listening{};
    listening.events = accept ? std::uint32_t(EPOLLIN) : 0;
    listening.data.ptr = &listener;
    epoll_ctl(epoll, EPOLL_CTL_MOD, listener, &listening);
    accepting = accept;
}

void ServerWorker::acceptClients()
{
    for (int i = 0; i < acceptBatch; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        // Out of descriptors, the waiting connection would make the loop spin: it waits in
        // the queue until the next turn of the loop instead.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE))
            watchListener(false);
        if (fd < 0)
            return;
        admit(fd, QHostAddress(reinterpret_cast<const sockaddr *>(&peer)), portOf(peer));
    }
}

void ServerWorker::admit(int socket, const QHostAddress &address, quint16 port)
{
    const QByteArray peer = address.toString().toLatin1() + ':' + QByteArray::number(port);
    const ConnectionSlots::Refusal refusal = connections.take(address);
    if (refusal != ConnectionSlots::Refusal::None) {
        log.client(
            peer,
            refusal == ConnectionSlots::Refusal::ServerFull
                ? QStringLiteral("refused: %1 clients are connected").arg(connections.maxClients())
                : QStringLiteral("refused: %1 connections from this address")
                      .arg(connections.maxPerAddress()));
        ::close(socket);
        return;
    }
    clients.push_back(
        Client{std::make_unique<ClientConnection>(socket, peer, catalogue, limits, log),
               address,
               Clock::now() + std::chrono::milliseconds(limits.timeoutMs),
               ClientConnection::Wait::Readable,
               {}});
    Client &client = clients.back();
    client.self = std::prev(clients.end());
    watch(client, ClientConnection::Wait::Readable, EPOLL_CTL_ADD);
}

void ServerWorker::watch(Client &client, ClientConnection::Wait wait, int operation)
{
    epoll_event event{};
    event.events = wait == ClientConnection::Wait::Writable ? EPOLLOUT : EPOLLIN;
    event.data.ptr = &client;
    epoll_ctl(epoll, operation, client.connection->socket(), &event);
    client.waiting = wait;
}

// A socket with an error or a hang-up is handed to the step it waits for, which finds out.
void ServerWorker::serve(Client &client)
{
    const ClientConnection::Wait next = client.waiting == ClientConnection::Wait::Writable
                                            ? client.connection->sendReply()
                                            : client.connection->readQuery();
    if (next == ClientConnection::Wait::Nothing)
        return drop(client);
    if (next != client.waiting)
        watch(client, next, EPOLL_CTL_MOD);
}

void ServerWorker::drop(Client &client)
{
    // Closing the descriptor also takes it out of the epoll set.
    connections.release(client.address);
    clients.erase(client.self);
}

void ServerWorker::expireClients()
{
    const Clock::time_point now = Clock::now();
    while (!clients.empty() && clients.front().deadline <= now) {
        clients.front().connection->expire();
        drop(clients.front());
    }
}

int ServerWorker::msUntilNextDeadline() const
{
    // While out of descriptors, accepting is tried again at least every tenth of a second.
    if (!accepting)
        return 100;
    if (clients.empty())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        clients.front().deadline - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count() + 1, 0));
}
