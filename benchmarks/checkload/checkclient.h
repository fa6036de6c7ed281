// One simulated updater of the load generator: connects, sends its request, reads the reply to
// the end of the connection and checks it, over and over, on a non-blocking socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class CheckClient
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Pending, Passed, Failed };

    // source is the client's own address (network byte order), so that many clients can stand
    // for many addresses; request and expected must outlive the client.
    CheckClient(std::uint32_t source, std::uint16_t port, const std::string &request,
                const std::string &expected, bool http);
    ~CheckClient();

    CheckClient(const CheckClient &) = delete;
    CheckClient &operator=(const CheckClient &) = delete;

    // Opens a new connection for the next check; the socket to watch for writing.
    [[nodiscard]] bool start();
    // Moves the check on after the socket became ready; Passed or Failed once it is over.
    Outcome advance();

    int socket() const { return fd; }
    bool wantsToWrite() const { return !sent; }
    Clock::time_point started() const { return startTime; }
    const char *failure() const { return reason; }

private:
    Outcome fail(const char *why);
    Outcome finish();
    void closeSocket();

    std::uint32_t source;
    std::uint16_t port;
    const std::string &request;
    const std::string &expected;
    bool http;
    int fd = -1;
    bool sent = false;
    std::string received;
    Clock::time_point startTime;
    const char *reason = "";
};
