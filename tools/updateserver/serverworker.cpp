// The worker's event loop: accepting within the shared connection slots, serving ready
// clients, and closing those whose time is up.
#include "serverworker.h"

#include "connectionslots.h"
#include "refusalsummary.h"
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
                           ConnectionSlots &connections, const ClientLimits &limits,
                           RefusalSummary &refusals, ServerLog &log)
    : listener(listeningSocket)
    , catalogue(catalogue)
    , connections(connections)
    , limits(limits)
    , refusals(refusals)
    , log(log)
{
}

ServerWorker::~ServerWorker()
{
    for (std::list<Client> *queue : {&reading, &answering}) {
        for (Client &client : *queue)
            connections.release(client.address);
        queue->clear();
    }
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
    const QByteArray text = address.toString().toLatin1();
    const QByteArray peer =
        (address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + text + ']' : text) + ':' +
        QByteArray::number(port);
    const ConnectionSlots::Refusal refusal = connections.take(address);
    if (refusal != ConnectionSlots::Refusal::None) {
        refusals.count(connections.describe(refusal), peer);
        ::close(socket);
        return;
    }
    const Clock::time_point now = Clock::now();
    reading.push_back(
        Client{std::make_unique<ClientConnection>(socket, peer, catalogue, limits, log),
               address,
               now,
               now + std::chrono::milliseconds(limits.queryDeadlineMs()),
               ClientConnection::Wait::Readable,
               &reading,
               {}});
    Client &client = reading.back();
    client.self = std::prev(reading.end());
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
    if (client.queue == &reading && client.connection->answered())
        moveToAnswering(client);
    if (next != client.waiting)
        watch(client, next, EPOLL_CTL_MOD);
}

// The client keeps its place in memory (a splice moves no element), so the epoll set's
// pointer to it stays valid.
void ServerWorker::moveToAnswering(Client &client)
{
    client.deadline = client.accepted + std::chrono::milliseconds(limits.timeoutMs);
    auto place = answering.end();
    while (place != answering.begin() && std::prev(place)->deadline > client.deadline)
        --place;
    answering.splice(place, reading, client.self);
    client.queue = &answering;
}

void ServerWorker::drop(Client &client)
{
    // Closing the descriptor also takes it out of the epoll set.
    connections.release(client.address);
    client.queue->erase(client.self);
}

void ServerWorker::expire(std::list<Client> &queue, Clock::time_point now)
{
    while (!queue.empty() && queue.front().deadline <= now) {
        queue.front().connection->expire();
        drop(queue.front());
    }
}

void ServerWorker::expireClients()
{
    const Clock::time_point now = Clock::now();
    expire(reading, now);
    expire(answering, now);
}

int ServerWorker::msUntilNextDeadline() const
{
    // While out of descriptors, accepting is tried again at least every tenth of a second.
    if (!accepting)
        return 100;
    if (reading.empty() && answering.empty())
        return -1;
    Clock::time_point next = Clock::time_point::max();
    for (const std::list<Client> *queue : {&reading, &answering}) {
        if (!queue->empty())
            next = std::min(next, queue->front().deadline);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count() + 1, 0));
}
