// checkload: a closed-loop load generator for the update check. K clients each do full checks
// (connect, send the request, read the reply to the end, close) one after the other for T
// seconds, and it prints the checks per second, the latency percentiles and the failures.
// scripts/bench-server.sh drives it against vorn-update-server and against nginx.
#include "checkclient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/epoll.h>

namespace {

struct Options
{
    int port = 0;
    int clients = 10;
    double seconds = 10;
    std::string request;
    std::string expected;
    bool http = false;
};

struct Results
{
    std::vector<std::uint32_t> latencies; // microseconds, one per passed check
    std::map<std::string, long> failures;
    std::uint32_t slowest = 0; // microseconds, of every finished check, failed ones too
};

bool readFile(const char *path, std::string &content)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    content = text.str();
    return bool(file);
}

int usage()
{
    std::fprintf(stderr, "usage: checkload --port P --clients K --seconds T --expect FILE\n"
                         "                 (--query FILE | --http PATH)\n");
    return 2;
}

bool parse(int argc, char **argv, Options &options)
{
    std::string http;
    std::string queryFile;
    std::string expectFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--clients")
            options.clients = std::atoi(value);
        else if (name == "--seconds")
            options.seconds = std::atof(value);
        else if (name == "--query")
            queryFile = value;
        else if (name == "--http")
            http = value;
        else if (name == "--expect")
            expectFile = value;
        else
            return false;
    }
    options.http = !http.empty();
    if (options.http)
        options.request = "GET " + http + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    else if (queryFile.empty() || !readFile(queryFile.c_str(), options.request))
        return false;
    return options.port > 0 && options.clients > 0 && options.seconds > 0 && !expectFile.empty() &&
           readFile(expectFile.c_str(), options.expected);
}

// Client i speaks from 127.1.x.y, its own address, as updaters on many machines would.
std::uint32_t sourceAddress(int i)
{
    return htonl((127u << 24) | (1u << 16) | (std::uint32_t(i / 250) << 8) |
                 std::uint32_t(i % 250 + 1));
}

std::uint32_t microseconds(CheckClient::Clock::duration duration)
{
    return std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

void watch(int epoll, CheckClient &client, int operation)
{
    epoll_event event{};
    event.events = client.wantsToWrite() ? EPOLLOUT : EPOLLIN;
    event.data.ptr = &client;
    epoll_ctl(epoll, operation, client.socket(), &event);
}

// A client whose connection cannot even be opened is counted and sits out the rest of the run.
void begin(int epoll, CheckClient &client, Results &results)
{
    if (!client.start()) {
        ++results.failures["open"];
        return;
    }
    watch(epoll, client, EPOLL_CTL_ADD);
}

// Handles one ready socket; a finished check is counted and the client starts the next one
// while there is time.
void handle(int epoll, CheckClient &client, bool more, Results &results)
{
    const bool wasWriting = client.wantsToWrite();
    const CheckClient::Outcome outcome = client.advance();
    if (outcome == CheckClient::Outcome::Pending) {
        if (wasWriting != client.wantsToWrite())
            watch(epoll, client, EPOLL_CTL_MOD);
        return;
    }
    const std::uint32_t took = microseconds(CheckClient::Clock::now() - client.started());
    results.slowest = std::max(results.slowest, took);
    if (outcome == CheckClient::Outcome::Passed)
        results.latencies.push_back(took);
    else
        ++results.failures[client.failure()];
    if (more)
        begin(epoll, client, results);
}

Results run(const Options &options)
{
    Results results;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<std::unique_ptr<CheckClient>> clients;
    for (int i = 0; i < options.clients; ++i) {
        clients.push_back(std::make_unique<CheckClient>(
            sourceAddress(i), options.port, options.request, options.expected, options.http));
        begin(epoll, *clients.back(), results);
    }
    const auto end =
        CheckClient::Clock::now() + std::chrono::duration_cast<CheckClient::Clock::duration>(
                                        std::chrono::duration<double>(options.seconds));
    std::vector<epoll_event> events(1024);
    while (CheckClient::Clock::now() < end) {
        const int ready = epoll_wait(epoll, events.data(), int(events.size()), 100);
        const bool more = CheckClient::Clock::now() < end;
        for (int i = 0; i < ready; ++i)
            handle(epoll, *static_cast<CheckClient *>(events[i].data.ptr), more, results);
    }
    // A check still open a second after the end has stalled: it counts as failed.
    for (const auto &client : clients) {
        if (client->socket() >= 0 &&
            CheckClient::Clock::now() - client->started() > std::chrono::seconds(1))
            ++results.failures["stalled"];
    }
    return results;
}

double percentile(const std::vector<std::uint32_t> &sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const auto index = std::size_t(fraction * double(sorted.size() - 1));
    return sorted[index] / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    Results results = run(options);
    std::sort(results.latencies.begin(), results.latencies.end());
    long failed = 0;
    std::string reasons;
    for (const auto &[reason, count] : results.failures) {
        failed += count;
        reasons += " " + reason + "=" + std::to_string(count);
    }
    const auto &latencies = results.latencies;
    std::printf("clients %d: %.0f checks/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %zu passed, "
                "%ld failed%s\n",
                options.clients, double(latencies.size()) / options.seconds,
                percentile(latencies, 0.5), percentile(latencies, 0.99), results.slowest / 1000.0,
                latencies.size(), failed, reasons.c_str());
    return 0;
}
