// The connection slots of the whole server, shared by every worker thread: at most maxClients
// connections in all, and limits per client network, so that one client cannot take the slots
// of everyone else: per IPv4 address or IPv6 /64, and per IPv6 /56 and /48, the networks that
// one site is usually given.
#pragma once

#include <QHostAddress>

#include <array>
#include <map>
#include <mutex>

struct NetworkLimits
{
    // Each 0 for no limit (behind a balancer that limits per address, where every connection
    // comes from the balancer).
    int perAddress = 16; // per IPv4 address, or IPv6 /64
    int per56 = 64;      // per IPv6 /56
    int per48 = 256;     // per IPv6 /48
};

class ConnectionSlots
{
public:
    enum class Refusal { None, ServerFull, AddressFull, Network56Full, Network48Full };

    ConnectionSlots(int maxClients, const NetworkLimits &limits);

    // Takes a slot for a client from address, or says why there is none; a refused client
    // holds nothing.
    [[nodiscard]] Refusal take(const QHostAddress &address);
    // Gives back a slot that take() gave.
    void release(const QHostAddress &address);

    int maxClients() const { return clientLimit; }
    const NetworkLimits &networkLimits() const { return limits; }
    // The refusal as a log text, such as "16 connections from its address".
    QString describe(Refusal refusal) const;

private:
    using Key = std::array<quint8, 17>; // the address bytes kept, and the prefix length
    struct Network
    {
        Key key;
        int limit;
        Refusal refusal;
    };
    // The networks a client counts in, the smallest first: its IPv4 address, or its IPv6 /64,
    // /56 and /48 (IPv4 addresses mapped into IPv6 count as IPv4). Limits of 0 are left out.
    int networksOf(const QHostAddress &address, std::array<Network, 3> &networks) const;

    const int clientLimit;
    const NetworkLimits limits;
    std::mutex mutex;
    int clients = 0;
    std::map<Key, int> perNetwork;
};
