// The check's steps on a raw socket: the generator must cost far less than what it measures.
#include "checkclient.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

CheckClient::CheckClient(std::uint32_t source, std::uint16_t port, const std::string &request,
                         const std::string &expected, bool http)
    : source(source)
    , port(port)
    , request(request)
    , expected(expected)
    , http(http)
{
    received.reserve(expected.size() + 1024);
}

CheckClient::~CheckClient()
{
    closeSocket();
}

void CheckClient::closeSocket()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool CheckClient::start()
{
    closeSocket();
    sent = false;
    received.clear();
    startTime = Clock::now();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The port is chosen at connect time, for the pair of addresses: binding with a port would
    // spend the source address's ports on every destination at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = source;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return result == 0 || errno == EINPROGRESS;
}

CheckClient::Outcome CheckClient::advance()
{
    if (!sent) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return fail("connect");
        // The request is small: the kernel takes it whole or the check fails.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return fail("send");
        sent = true;
        return Outcome::Pending;
    }
    char buffer[16384];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            received.append(buffer, std::size_t(got));
            continue;
        }
        if (got == 0)
            return finish();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Outcome::Pending;
        return fail(errno == ECONNRESET ? "reset" : "receive");
    }
}

// Compares what came with the expected reply; over HTTP, the body after a 200 status line.
CheckClient::Outcome CheckClient::finish()
{
    closeSocket();
    if (!http)
        return received == expected ? Outcome::Passed : fail("reply differs");
    const std::size_t bodyAt = received.find("\r\n\r\n");
    if (received.compare(0, 12, "HTTP/1.1 200") != 0 || bodyAt == std::string::npos)
        return fail("HTTP status");
    return received.compare(bodyAt + 4, std::string::npos, expected) == 0 ? Outcome::Passed
                                                                          : fail("reply differs");
}

CheckClient::Outcome CheckClient::fail(const char *why)
{
    closeSocket();
    reason = why;
    return Outcome::Failed;
}
