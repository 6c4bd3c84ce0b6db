// bench_h264feed: the gateway's one H.264 encoder (H264Feed) with 1, 10
// and 50 subscribers, fed 30 pictures a second. Each subscriber's sink
// copies every access unit, as a tap that hands it to a pipeline of its own
// would hold it. For each count it prints this process's CPU (user +
// system, as a share of one core: the encoder and the hand-out), the units
// each subscriber got, and how long a subscriber that joins the running
// encoder waits for its first unit (a key frame it asked for).
//
//   bench_h264feed [--seconds N] [--subscribers 1,10,50]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/gateway/lib/H264Feed.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPicturesPerSecond = 30;
constexpr int kJoins = 20;  // joins timed for each count

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A ramp whose blue is the picture's number, so every picture differs.
std::shared_ptr<const gateway::Picture> MakePicture(std::uint64_t n) {
    auto picture = std::make_shared<gateway::Picture>();
    for (int k = 0; k < viewer::kPictureHeight; ++k) {
        for (int m = 0; m < viewer::kPictureWidth; ++m) {
            std::uint8_t* px = &picture->rgb[3 * (viewer::kPictureWidth * k + m)];
            px[0] = static_cast<std::uint8_t>(32 + 2 * m + (n % 4));
            px[1] = static_cast<std::uint8_t>(2 * k);
            px[2] = static_cast<std::uint8_t>(n);
        }
    }
    return picture;
}

// One subscriber's sink: a copy of each unit, counted.
struct Copier {
    std::atomic<std::uint64_t> units{0};
    std::vector<std::uint8_t> last;  // the output thread's
    gateway::H264Feed::Sink Sink() {
        return [this](std::shared_ptr<const gateway::H264Feed::AccessUnit> unit) {
            last = unit->bytes;
            ++units;
        };
    }
};

struct Run {
    int subscribers = 0;
    double cpuPercent = 0;
    double unitsPerSubscriber = 0;
    double joinMedianMs = 0;
    double joinMaxMs = 0;
};

Run Measure(int count, double seconds) {
    gateway::H264Feed feed(kPicturesPerSecond);
    std::string error;
    if (!feed.Start(error)) {
        std::fprintf(stderr, "bench_h264feed: %s\n", error.c_str());
        std::exit(1);
    }
    std::atomic<bool> feeding{true};
    std::thread camera([&] {
        auto next = Clock::now();
        for (std::uint64_t n = 0; feeding; ++n) {
            feed.OnPicture(MakePicture(n));
            next += std::chrono::microseconds(1000000 / kPicturesPerSecond);
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<std::unique_ptr<Copier>> copiers;
    std::vector<gateway::H264Feed::Subscription> subscriptions;
    for (int i = 0; i < count; ++i) {
        copiers.push_back(std::make_unique<Copier>());
        subscriptions.push_back(feed.Subscribe(copiers.back()->Sink()));
    }
    std::this_thread::sleep_for(1s);  // the encoder's start
    Run run;
    run.subscribers = count;
    std::uint64_t before = 0;
    for (const auto& copier : copiers) {
        before += copier->units;
    }
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpuPercent = 100.0 * (CpuSeconds() - cpu0) / wall;
    std::uint64_t after = 0;
    for (const auto& copier : copiers) {
        after += copier->units;
    }
    run.unitsPerSubscriber = static_cast<double>(after - before) / count;

    // Joins: one more subscriber, its first unit waited for, then dropped.
    std::vector<double> waits;
    for (int i = 0; i < kJoins; ++i) {
        Copier joining;
        const auto asked = Clock::now();
        auto subscription = feed.Subscribe(joining.Sink());
        while (joining.units == 0 && Clock::now() - asked < 5s) {
            std::this_thread::sleep_for(100us);
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        subscription.Reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * (i % 5)));
    }
    std::sort(waits.begin(), waits.end());
    run.joinMedianMs = waits[waits.size() / 2];
    run.joinMaxMs = waits.back();

    subscriptions.clear();
    feeding = false;
    camera.join();
    feed.Stop();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::vector<int> counts = {1, 10, 50};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--subscribers" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                counts.push_back(std::atoi(item.c_str()));
            }
        } else {
            std::fprintf(stderr, "usage: bench_h264feed [--seconds N] [--subscribers 1,10,50]\n");
            return 2;
        }
    }
    std::printf("%d pictures a second, %.0f s per run\n", kPicturesPerSecond, seconds);
    std::printf("%12s %8s %14s %16s %13s\n", "subscribers", "cpu %", "units/s each",
                "join median ms", "join max ms");
    std::vector<Run> runs;
    for (const int count : counts) {
        runs.push_back(Measure(count, seconds));
        const Run& run = runs.back();
        std::printf("%12d %8.2f %14.1f %16.1f %13.1f\n", run.subscribers, run.cpuPercent,
                    run.unitsPerSubscriber / seconds, run.joinMedianMs, run.joinMaxMs);
    }
    if (runs.size() >= 2) {
        const Run& one = runs.front();
        const Run& most = runs.back();
        std::printf(
            "cpu with %d subscribers: %.2f %% of a core, %.2f x that of %d (goal: at most "
            "2 x plus 5 %%: %.2f)\n",
            most.subscribers, most.cpuPercent, most.cpuPercent / one.cpuPercent, one.subscribers,
            2 * one.cpuPercent + 5);
    }
    std::printf("a joining subscriber's first unit: median %.1f ms (goal under 100)\n",
                runs.back().joinMedianMs);
    return 0;
}
