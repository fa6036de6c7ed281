// Counting connections in all and per client network.
#include "connectionslots.h"

#include <algorithm>
#include <cstring>

namespace {

// The prefix length kept in an IPv4 key's last byte. IPv6 keys carry 64, 56 or 48 there, so an
// IPv4 address never shares a key with an IPv6 network whose first four bytes match.
constexpr int ipv4Length = 32;

} // namespace

ConnectionSlots::ConnectionSlots(int maxClients, const NetworkLimits &limits)
    : clientLimit(maxClients)
    , limits(limits)
{
}

// A single IPv6 address says little: one host usually has a /64 to itself and a site a /56 or
// a /48, so the client counts in each of them, each with its own limit.
int ConnectionSlots::networksOf(const QHostAddress &address, std::array<Network, 3> &networks) const
{
    // Addresses mapped into IPv6 also report as IPv4 here, so they take the IPv4 path and its
    // single limit.
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        if (limits.perAddress == 0)
            return 0;
        Key key{};
        // The four bytes are copied in the machine's own byte order. Every key is built the same
        // way within the process, so take() and release() still find the same entry.
        std::memcpy(key.data(), &ipv4, sizeof ipv4);
        key[16] = ipv4Length;
        networks[0] = Network{key, limits.perAddress, Refusal::AddressFull};
        return 1;
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    const struct
    {
        int prefix;
        int limit;
        Refusal refusal;
    } prefixes[] = {{64, limits.perAddress, Refusal::AddressFull},
                    {56, limits.per56, Refusal::Network56Full},
                    {48, limits.per48, Refusal::Network48Full}};
    int count = 0;
    for (const auto &prefix : prefixes) {
        if (prefix.limit == 0)
            continue;
        Key key{};
        // Only whole bytes of the prefix are kept, and the rest stay zero. For example, a /56
        // keeps 56 / 8 = 7 bytes, so two addresses that differ only after their seventh byte give
        // one key.
        std::memcpy(key.data(), ipv6.c, std::size_t(prefix.prefix / 8));
        key[16] = quint8(prefix.prefix);
        networks[std::size_t(count++)] = Network{key, prefix.limit, prefix.refusal};
    }
    return count;
}

// Every network is checked before any count is raised, so a refusal leaves nothing taken. The keys
// are built outside the lock because they depend only on the address and the const limits.
ConnectionSlots::Refusal ConnectionSlots::take(const QHostAddress &address)
{
    std::array<Network, 3> networks;
    const int count = networksOf(address, networks);
    const std::lock_guard<std::mutex> lock(mutex);
    if (clients >= clientLimit)
        return Refusal::ServerFull;
    for (int i = 0; i < count; ++i) {
        // A network missing from the map has no connections. Limits of 0 are left out by
        // networksOf, so every limit here is at least 1 and a missing network never refuses.
        const auto found = perNetwork.find(networks[std::size_t(i)].key);
        if (found != perNetwork.end() && found->second >= networks[std::size_t(i)].limit)
            return networks[std::size_t(i)].refusal;
    }
    // operator[] adds a missing network at 0 before counting it.
    for (int i = 0; i < count; ++i)
        ++perNetwork[networks[std::size_t(i)].key];
    ++clients;
    return Refusal::None;
}

void ConnectionSlots::release(const QHostAddress &address)
{
    std::array<Network, 3> networks;
    const int count = networksOf(address, networks);
    const std::lock_guard<std::mutex> lock(mutex);
    // The keys come out as in take(), since the limits are const, so this undoes exactly what a
    // take() that returned None added.
    --clients;
    for (int i = 0; i < count; ++i) {
        const auto found = perNetwork.find(networks[std::size_t(i)].key);
        // Entries are erased at 0, so the map holds only networks with open connections.
        if (found != perNetwork.end() && --found->second == 0)
            perNetwork.erase(found);
    }
}

// The numbers given are the configured limits, not the current counts.
QString ConnectionSlots::describe(Refusal refusal) const
{
    switch (refusal) {
    case Refusal::ServerFull:
        return QStringLiteral("%1 clients are connected").arg(clientLimit);
    case Refusal::AddressFull:
        return QStringLiteral("%1 connections from its address").arg(limits.perAddress);
    case Refusal::Network56Full:
        return QStringLiteral("%1 connections from its IPv6 /56").arg(limits.per56);
    case Refusal::Network48Full:
        return QStringLiteral("%1 connections from its IPv6 /48").arg(limits.per48);
    case Refusal::None:
        break;
    }
    return QStringLiteral("not refused");
}
