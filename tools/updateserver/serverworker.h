// One worker of the update server: a thread's own event loop (epoll) that accepts clients on
// its own listening socket (all workers listen on one port) and answers them. Qt's sockets
// cost more per connection than the check itself, so the loop works on the descriptors.
#pragma once

#include "clientconnection.h"

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <list>
#include <memory>

class ConnectionSlots;
class RefusalSummary;
class ServerLog;
class SharedCatalogue;

class ServerWorker
{
public:
    // Takes ownership of the listening socket. The catalogue, the slots, the refusals and the
    // log are shared with the other workers and must outlive this one.
    ServerWorker(int listeningSocket, const SharedCatalogue &catalogue,
                 ConnectionSlots &connections, const ClientLimits &limits, RefusalSummary &refusals,
                 ServerLog &log);
    ~ServerWorker();

    ServerWorker(const ServerWorker &) = delete;
    ServerWorker &operator=(const ServerWorker &) = delete;

    // Sets up the event loop; returns false with the reason.
    [[nodiscard]] bool open(QString &error);
    // Serves clients until stop() is called; call it in the worker's thread.
    void run();
    // Makes run() return soon; callable from any thread.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Client
    {
        std::unique_ptr<ClientConnection> connection;
        QHostAddress address;
        Clock::time_point accepted;
        Clock::time_point deadline;
        ClientConnection::Wait waiting;
        std::list<Client> *queue;
        std::list<Client>::iterator self;
    };

    void acceptClients();
    void watchListener(bool accepting);
    void admit(int socket, const QHostAddress &address, quint16 port);
    void serve(Client &client);
    void moveToAnswering(Client &client);
    void watch(Client &client, ClientConnection::Wait wait, int operation);
    void drop(Client &client);
    void expireClients();
    void expire(std::list<Client> &queue, Clock::time_point now);
    int msUntilNextDeadline() const;

    int listener;
    const SharedCatalogue &catalogue;
    ConnectionSlots &connections;
    ClientLimits limits;
    RefusalSummary &refusals;
    ServerLog &log;
    int epoll = -1;
    int wake = -1;
    bool stopping = false;
    bool accepting = true; // false while out of descriptors
    // Each queue is in the order of its deadlines. Clients wait for their query in the order
    // they came, all with the same time limit; an answered client's deadline, from its
    // accepting, goes into its place in the other queue, which is nearly always the end.
    std::list<Client> reading;
    std::list<Client> answering;
};
