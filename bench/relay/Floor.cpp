// bench_relay_floor: the floor under the relay's cost. A bare loop that
// sends one 49152-byte datagram to each of the given UDP ports on 127.0.0.1
// every 6 ms (absolute schedule) with plain sendto, for the given time.
// Prints what it sent as one JSON line.
//
//   bench_relay_floor --ports P1,P2,... --seconds N [--host ADDRESS]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/NumberList.h"

int main(int argc, char** argv) {
    std::vector<sockaddr_in> viewers;
    double seconds = 10;
    in_addr host{htonl(INADDR_LOOPBACK)};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--host" && inet_pton(AF_INET, argv[i + 1], &host) != 1) {
            std::fprintf(stderr, "bench_relay_floor: not an IPv4 address: %s\n", argv[i + 1]);
            return 2;
        }
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (arg == "--ports") {
            for (long port :
                 benchcommon::ParseNumberList(argv[i + 1]).value_or(std::vector<long>{})) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<std::uint16_t>(port));
                to.sin_addr = host;
                viewers.push_back(to);
            }
        }
    }
    if (viewers.empty() || !(seconds > 0) || seconds > 600) {
        std::fprintf(stderr, "usage: bench_relay_floor --ports P1,P2,... --seconds N\n");
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    std::vector<unsigned char> datagram(49152, 0);
    constexpr long kPeriodNs = 6'000'000;
    const long total = static_cast<long>(seconds * 1e9 / kPeriodNs);
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    long sent = 0;
    for (long tick = 0; tick < total; ++tick) {
        datagram[2] = static_cast<unsigned char>(tick);  // the content changes, as a picture would
        for (const sockaddr_in& to : viewers) {
            if (sendto(fd, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) {
                ++sent;
            }
        }
        due.tv_nsec += kPeriodNs;
        if (due.tv_nsec >= 1'000'000'000) {
            due.tv_nsec -= 1'000'000'000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    close(fd);
    std::printf("{\"ticks\":%ld,\"sent\":%ld}\n", total, sent);
    return 0;
}
