// Counting connections in all and per client address.
#include "connectionslots.h"

#include <cstring>

ConnectionSlots::ConnectionSlots(int maxClients, int maxPerAddress)
    : clientLimit(maxClients)
    , addressLimit(maxPerAddress)
{
}

// IPv4 clients count by their address, also where a dual-stack socket shows them as mapped
// IPv6 addresses. An IPv6 client counts by its /64 network: one host is usually given a whole
// /64, and counting its single addresses would let it open connections without end.
ConnectionSlots::Key ConnectionSlots::keyOf(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    Key key{};
    if (isIpv4) {
        std::memcpy(key.data(), &ipv4, sizeof ipv4);
        return key;
    }
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    std::memcpy(key.data(), ipv6.c, 8);
    key[15] = 1; // never equal to an IPv4 key
    return key;
}

ConnectionSlots::Refusal ConnectionSlots::take(const QHostAddress &address)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (clients >= clientLimit)
        return Refusal::ServerFull;
    if (addressLimit > 0) {
        int &fromAddress = perAddress[keyOf(address)];
        if (fromAddress >= addressLimit)
            return Refusal::AddressFull;
        ++fromAddress;
    }
    ++clients;
    return Refusal::None;
}

void ConnectionSlots::release(const QHostAddress &address)
{
    const std::lock_guard<std::mutex> lock(mutex);
    --clients;
    if (addressLimit == 0)
        return;
    const auto found = perAddress.find(keyOf(address));
    if (found != perAddress.end() && --found->second == 0)
        perAddress.erase(found);
}
