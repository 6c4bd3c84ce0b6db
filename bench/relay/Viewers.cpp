// bench_relay_viewers: the viewers of the comparison, as a process of their
// own, so that their cost is never counted as the sender's. Either protocol
// viewers from the viewer library (--relay PORT: connect, take a slot,
// register) or bare datagram sockets bound to given ports for senders
// without the protocol (--ports P1,P2,...). Both count the datagrams that
// arrive, by length, and the first viewer's arrival intervals. Each viewer
// reads on a thread of its own, so that a sender wakes eight sleeping
// receivers per round either way, as it would eight viewer programs. Ends after
// the given time and prints one JSON line.
//
//   bench_relay_viewers (--relay PORT --count N | --ports P1,P2,...) --seconds N
//                       [--host ADDRESS]   (the relay's address, or the one the
//                                           bare sockets bind; 127.0.0.1)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/NumberList.h"

#include "tools/viewer/lib/ClientThread.h"

using Clock = std::chrono::steady_clock;

namespace {

void PrintResult(const std::vector<std::uint64_t>& perViewer,
                 const std::map<long, std::uint64_t>& lengths,
                 const std::vector<double>& intervalsMs) {
    std::uint64_t total = 0;
    std::printf("{\"per_viewer\":[");
    for (std::size_t i = 0; i < perViewer.size(); ++i) {
        std::printf("%s%llu", i ? "," : "", static_cast<unsigned long long>(perViewer[i]));
        total += perViewer[i];
    }
    std::printf("],\"datagrams\":%llu,\"lengths\":{", static_cast<unsigned long long>(total));
    bool first = true;
    for (const auto& [length, count] : lengths) {
        std::printf("%s\"%ld\":%llu", first ? "" : ",", length,
                    static_cast<unsigned long long>(count));
        first = false;
    }
    std::printf("},\"intervals_ms\":[");
    for (std::size_t i = 0; i < intervalsMs.size(); ++i) {
        std::printf("%s%.4f", i ? "," : "", intervalsMs[i]);
    }
    std::printf("]}\n");
}

// Protocol viewers: frames only (the library ignores other lengths).
std::string g_host = "127.0.0.1";

int RunProtocolViewers(std::uint16_t port, int count, double seconds) {
    std::vector<double> intervals;
    intervals.reserve(static_cast<std::size_t>(seconds * 400));
    Clock::time_point last{};
    std::vector<std::unique_ptr<viewer::ClientThread>> viewers;
    for (int i = 0; i < count; ++i) {
        viewer::ClientOptions options;
        options.host = g_host;
        options.port = port;
        options.retryFirstConnect = true;  // the relay may still be starting
        options.reconnectInterval = std::chrono::milliseconds(100);
        viewer::Client::FrameHandler onFrame;
        if (i == 0) {
            onFrame = [&](const viewer::FrameView& frame) {
                if (last != Clock::time_point{} && intervals.size() < intervals.capacity()) {
                    intervals.push_back(
                        std::chrono::duration<double, std::milli>(frame.arrival - last).count());
                }
                last = frame.arrival;
            };
        }
        viewers.push_back(std::make_unique<viewer::ClientThread>(options, onFrame));
        if (!viewers.back()->Start()) {
            std::fprintf(stderr, "bench_relay_viewers: %s\n",
                         viewers.back()->Snapshot().error.c_str());
            return 2;
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<std::uint64_t> perViewer;
    for (auto& v : viewers) {
        v->Stop();
        perViewer.push_back(v->Snapshot().stats.frames);
    }
    std::uint64_t total = 0;
    for (auto n : perViewer) {
        total += n;
    }
    PrintResult(perViewer, {{static_cast<long>(viewer::kFrameBytes), total}}, intervals);
    return 0;
}

// One bare socket on the host address at a given port, read by a thread of its
// own, as a separate viewer program would be; every datagram counts.
struct BareViewer {
    int fd = -1;
    std::uint64_t datagrams = 0;
    std::map<long, std::uint64_t> lengths;
    std::vector<double> intervals;  // only the first viewer's are kept
    std::thread thread;

    void Run(Clock::time_point end, bool keepIntervals) {
        std::vector<unsigned char> buffer(65536);
        Clock::time_point last{};
        pollfd p{fd, POLLIN, 0};
        while (Clock::now() < end) {
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            for (;;) {
                const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
                if (n < 0) {
                    break;
                }
                ++datagrams;
                ++lengths[static_cast<long>(n)];
                const auto now = Clock::now();
                if (keepIntervals && last != Clock::time_point{} &&
                    intervals.size() < intervals.capacity()) {
                    intervals.push_back(
                        std::chrono::duration<double, std::milli>(now - last).count());
                }
                last = now;
            }
        }
    }
};

int RunBareViewers(const std::vector<std::uint16_t>& ports, double seconds) {
    std::vector<std::unique_ptr<BareViewer>> viewers;
    for (std::uint16_t port : ports) {
        auto v = std::make_unique<BareViewer>();
        v->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int room = 8 * static_cast<int>(viewer::kFrameBytes);
        setsockopt(v->fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, g_host.c_str(), &address.sin_addr);
        if (bind(v->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "bench_relay_viewers: cannot bind port %u\n", port);
            return 2;
        }
        viewers.push_back(std::move(v));
    }
    viewers.front()->intervals.reserve(static_cast<std::size_t>(seconds * 400));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        BareViewer* v = viewers[i].get();
        v->thread = std::thread([v, end, i] { v->Run(end, i == 0); });
    }
    std::vector<std::uint64_t> perViewer;
    std::map<long, std::uint64_t> lengths;
    for (auto& v : viewers) {
        v->thread.join();
        close(v->fd);
        perViewer.push_back(v->datagrams);
        for (const auto& [length, count] : v->lengths) {
            lengths[length] += count;
        }
    }
    PrintResult(perViewer, lengths, viewers.front()->intervals);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int relayPort = 0;
    int count = 8;
    double seconds = 10;
    std::vector<std::uint16_t> ports;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--relay") {
            relayPort = std::atoi(argv[i + 1]);
        } else if (arg == "--count") {
            count = std::atoi(argv[i + 1]);
        } else if (arg == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (arg == "--host") {
            g_host = argv[i + 1];
        } else if (arg == "--ports") {
            for (long port :
                 benchcommon::ParseNumberList(argv[i + 1]).value_or(std::vector<long>{})) {
                ports.push_back(static_cast<std::uint16_t>(port));
            }
        }
    }
    if (!(seconds > 0) || seconds > 600 || (relayPort <= 0 && ports.empty()) || count < 1 ||
        count > 8) {
        std::fprintf(stderr,
                     "usage: bench_relay_viewers (--relay PORT --count N | --ports P1,P2,...) "
                     "--seconds N\n");
        return 2;
    }
    return relayPort > 0 ? RunProtocolViewers(static_cast<std::uint16_t>(relayPort), count, seconds)
                         : RunBareViewers(ports, seconds);
}
