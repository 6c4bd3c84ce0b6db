// bench_dispatch: what the event loop's wait costs the main thread a tick,
// on our own epoll dispatcher against Qt's, nothing else in the tick. Each
// side runs in a child process of its own (a process has one dispatcher),
// the two alternating: the event engine's Process() on a periodic
// deadline, as the message loop calls it for the 6 ms tick timer, with
// idle socket watches registered as the relay's listening and viewer
// sockets are. It prints each side's main-thread CPU per tick (min /
// median / max over the rounds) and the ratio of the medians, own over
// Qt's.
//
//   bench_dispatch [--rounds 5] [--ticks 1500] [--period-us 6000] [--watches 0,16]
//   bench_dispatch --child own|qt --ticks N --period-us P --watches W

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/NumberList.h"
#include "platform/qt/engine/QtEngine.h"
#include "platform/win/EventEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// The child: `watches` idle UDP sockets watched for reading, then `ticks`
// turns of Process() on an absolute schedule. Prints the CPU per tick in µs.
int Child(bool own, int ticks, int periodUs, int watches) {
    qtplat::CoreEngineScope scope(own ? qtplat::CoreEngineScope::Dispatcher::Own
                                      : qtplat::CoreEngineScope::Dispatcher::Qt);
    win::EventEngine* engine = win::Engine();
    std::vector<int> sockets;
    for (int i = 0; i < watches; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        engine->AddWatch(fd, win::EventEngine::Watch::Read, [] {});
        sockets.push_back(fd);
    }
    const auto period = std::chrono::microseconds(periodUs);
    auto due = Clock::now() + period;
    // A warm-up second's worth of ticks, then the measured ones.
    const int warm = static_cast<int>(1'000'000 / periodUs);
    double start = 0;
    for (int n = 0; n < warm + ticks; ++n) {
        if (n == warm) {
            start = ThreadCpuSeconds();
        }
        while (Clock::now() < due) {
            engine->Process(due);
        }
        due += period;
    }
    const double cpu = ThreadCpuSeconds() - start;
    std::printf("%.3f\n", cpu * 1e6 / ticks);
    for (int fd : sockets) {
        close(fd);
    }
    return 0;
}

double RunChild(const char* self, const char* mode, int ticks, int periodUs, int watches) {
    std::string command = std::string(self) + " --child " + mode + " --ticks " +
                          std::to_string(ticks) + " --period-us " + std::to_string(periodUs) +
                          " --watches " + std::to_string(watches);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    double us = -1;
    if (std::fscanf(pipe, "%lf", &us) != 1) {
        us = -1;
    }
    pclose(pipe);
    return us;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int ticks = 1500;
    int periodUs = 6000;
    std::vector<int> watchCounts{0, 16};
    std::string child;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--ticks" && hasValue) {
            ticks = std::atoi(argv[++i]);
        } else if (arg == "--period-us" && hasValue) {
            periodUs = std::atoi(argv[++i]);
        } else if (arg == "--watches" && hasValue) {
            watchCounts.clear();
            for (long n : benchcommon::ParseNumberList(argv[++i]).value_or(std::vector<long>{})) {
                watchCounts.push_back(static_cast<int>(n));
            }
        } else if (arg == "--child" && hasValue) {
            child = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_dispatch [--rounds N] [--ticks N] [--period-us P] "
                         "[--watches 0,16]\n");
            return 2;
        }
    }
    if (rounds < 1 || rounds > 50 || ticks < 1 || periodUs < 100 || periodUs > 1'000'000 ||
        watchCounts.empty()) {
        std::fprintf(
            stderr,
            "bench_dispatch: --rounds 1 to 50, --period-us 100 to 1000000, --watches N,...\n");
        return 2;
    }
    if (!child.empty()) {
        return Child(child == "own", ticks, periodUs, watchCounts.empty() ? 0 : watchCounts[0]);
    }

    std::printf(
        "main-thread CPU per tick (us), %d ticks of %d us a round, %d rounds, "
        "the two sides alternating\n",
        ticks, periodUs, rounds);
    std::printf("%8s %-14s %8s %8s %8s\n", "watches", "dispatcher", "min", "median", "max");
    double lastRatio = 0;
    for (int watches : watchCounts) {
        std::vector<double> own;
        std::vector<double> qt;
        for (int r = 0; r < rounds; ++r) {
            const bool ownFirst = r % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool isOwn = (side == 0) == ownFirst;
                const double us = RunChild(argv[0], isOwn ? "own" : "qt", ticks, periodUs, watches);
                (isOwn ? own : qt).push_back(us);
            }
        }
        for (const auto& [name, v] : {std::pair{"own (epoll)", &own}, std::pair{"Qt's", &qt}}) {
            std::printf("%8d %-14s %8.2f %8.2f %8.2f\n", watches, name,
                        *std::min_element(v->begin(), v->end()), Median(*v),
                        *std::max_element(v->begin(), v->end()));
        }
        lastRatio = Median(qt) > 0 ? Median(own) / Median(qt) : 0;
        std::printf("%8d own / Qt's, ratio of the medians: %.3f\n", watches, lastRatio);
    }
    std::printf("dispatch ratio: %.3f (own over Qt's; below 1: ours waits for less)\n", lastRatio);
    return 0;
}
