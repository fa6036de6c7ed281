// The connection slots of the whole server, shared by every worker thread: at most maxClients
// connections in all, and at most maxPerAddress from one client address, so that one address
// cannot take the slots of everyone else.
#pragma once

#include <QHostAddress>

#include <array>
#include <map>
#include <mutex>

class ConnectionSlots
{
public:
    enum class Refusal { None, ServerFull, AddressFull };

    // maxPerAddress 0 sets no limit per address (behind a balancer that limits per address,
    // where every connection comes from the balancer).
    ConnectionSlots(int maxClients, int maxPerAddress);

    // Takes a slot for a client from address, or says why there is none.
    [[nodiscard]] Refusal take(const QHostAddress &address);
    // Gives back a slot that take() gave.
    void release(const QHostAddress &address);

    int maxClients() const { return clientLimit; }
    int maxPerAddress() const { return addressLimit; }

private:
    using Key = std::array<quint8, 16>;
    static Key keyOf(const QHostAddress &address);

    const int clientLimit;
    const int addressLimit;
    std::mutex mutex;
    int clients = 0;
    std::map<Key, int> perAddress;
};
