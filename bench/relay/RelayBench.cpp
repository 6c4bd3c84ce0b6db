// bench_relay: the relay end to end, as the main window runs it (endpoint,
// 6 ms window timer and frame tick on one message loop, a 30 frames a
// second ramp camera), with viewers from the viewer library on threads of
// their own. Prints the tick rate and period, the tick's work time, what
// the viewers received, the relay thread's CPU time, memory and the latency
// from a camera frame to its first arrival at a viewer.
//
//   bench_relay [--seconds N] [--viewers 1,8] [--load THREADS] [--phase MS] [--no-phase]
//               [--qt-dispatcher]
//       (--phase: the ticks start MS after a camera frame; --no-phase: the
//       ticks keep the phase they start with, instead of following the
//       camera's pictures as the program's do; --qt-dispatcher: on Qt's
//       event dispatcher instead of our own)
//   bench_relay --serve PORT --seconds N     (the relay alone, for compare)

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/NumberList.h"
#include "bench/relay/Figures.h"
#include "bench/relay/RelayRig.h"
#include "net/RelayEndpoint.h"
#include "output/FramePacker.h"
#include "platform/media/Pattern.h"
#include "platform/qt/engine/QtEngine.h"
#include "platform/win/Pump.h"
#include "tests/kit/CameraChain.h"
#include "tools/viewer/lib/ClientThread.h"

// After the platform headers: the viewer library brings in the POSIX socket
// headers, whose macros would hide the platform's names.
#include "bench/relay/BenchViewer.h"

using namespace std::chrono_literals;
using relaybench::BenchViewer;
using relaybench::Quantile;
using relaybench::RelayRig;
using testkit::CameraChain;
using Clock = std::chrono::steady_clock;

namespace {

// User and system time of the calling thread, in seconds.
struct CpuTime {
    double user = 0;
    double system = 0;
    double Total() const { return user + system; }
};

CpuTime ThreadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return CpuTime{seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

double ThreadCpuSeconds() {
    return ThreadCpu().Total();
}

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double PeakResidentMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss is in KiB
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct RunFigures {
    double ticksPerSecond = 0;
    double tickP99Us = 0;
    double cpuPercent = 0;
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    double deliveredPercent = 0;
};

struct TickParts {
    double packPaintMedian = 0;
    double sendMedian = 0;
    double sendP99 = 0;
};

// The tick's parts one by one, while the viewers are still registered:
// a tick with no endpoint (lock, pack, paint), and the endpoint's send of
// one frame datagram to every viewer.
TickParts MeasureTickParts(RelayRig& rig) {
    std::vector<double> packPaint;
    std::vector<double> send;
    std::vector<std::uint8_t> datagram(49152, 0);
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        rig.TickWithoutSending();
        packPaint.push_back(Us(Clock::now() - start));
        start = Clock::now();
        rig.endpoint()->Send(datagram.data(), static_cast<int>(datagram.size()));
        send.push_back(Us(Clock::now() - start));
        win::PumpFor(6ms);  // the viewers read, the relay handles its events
    }
    return TickParts{Quantile(packPaint, 0.5), Quantile(send, 0.5), Quantile(send, 0.99)};
}

std::uint64_t Frames(const std::vector<std::unique_ptr<BenchViewer>>& viewers) {
    std::uint64_t frames = 0;
    for (const auto& v : viewers) {
        frames += v->client.Snapshot().stats.frames;
    }
    return frames;
}

// Milliseconds after a camera frame at which the measured ticks start; below
// 0: whenever the run gets there.
double g_phaseMs = -1;
// Whether the ticks follow the camera's pictures (the program's phase rule).
bool g_placeTicks = true;

// Waits until the camera makes its next frame (at most 100 ms).
void AwaitNextFrame(const testkit::CameraChain& camera) {
    const std::uint64_t made = camera.FramesMade();
    const auto limit = Clock::now() + 100ms;
    while (camera.FramesMade() == made && Clock::now() < limit) {
    }
}

RunFigures RunOnce(int viewerCount, double seconds) {
    const auto duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    CameraChain camera;
    if (!camera.Start(30)) {
        std::fprintf(stderr, "bench_relay: the capture graph did not start\n");
        std::exit(1);
    }
    RelayRig rig(camera.store(), static_cast<std::size_t>(seconds * 1000 / 6 * 1.5) + 1000);
    rig.PlaceTicks(g_placeTicks);
    if (!rig.Start()) {
        std::fprintf(stderr, "bench_relay: the relay did not start\n");
        std::exit(1);
    }
    rig.StartTimer();

    std::atomic<bool> recording{false};
    std::vector<std::unique_ptr<BenchViewer>> viewers;
    for (int i = 0; i < viewerCount; ++i) {
        viewers.push_back(std::make_unique<BenchViewer>(rig.port(), recording,
                                                        static_cast<std::size_t>(seconds * 40)));
        if (!viewers.back()->client.Start()) {
            std::fprintf(stderr, "bench_relay: %s\n",
                         viewers.back()->client.Snapshot().error.c_str());
            std::exit(1);
        }
    }
    const bool receiving = win::PumpUntil(
        [&] {
            for (const auto& v : viewers) {
                if (v->client.Snapshot().phase != viewer::Phase::Receiving) {
                    return false;
                }
            }
            return true;
        },
        10000ms);
    if (!receiving) {
        std::fprintf(stderr, "bench_relay: not every viewer receives frames\n");
        std::exit(1);
    }
    win::PumpFor(500ms);  // settle

    // The measured window begins with the timer stopped and every viewer
    // drained, so that exactly the ticks recorded below send what the
    // viewers count.
    rig.StopTimer();
    win::PumpFor(30ms);
    const std::uint64_t framesBefore = Frames(viewers);
    const double rssBefore = ResidentMb();
    rig.ClearTicks();
    recording = true;
    if (g_phaseMs >= 0) {
        AwaitNextFrame(camera);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(g_phaseMs));
    }
    const CpuTime cpuBefore = ThreadCpu();
    const auto t0 = Clock::now();
    rig.QuitAt(t0 + duration);
    rig.StartTimer();
    const std::uint64_t shiftsBefore = rig.shifts();
    rig.RunLoop();
    const auto t1 = Clock::now();
    const std::uint64_t shifts = rig.shifts() - shiftsBefore;
    const CpuTime cpuAfter = ThreadCpu();
    rig.StopTimer();
    win::PumpFor(50ms);
    recording = false;
    const std::uint64_t framesAfter = Frames(viewers);
    const double rssAfter = ResidentMb();
    const TickParts parts = MeasureTickParts(rig);
    for (auto& v : viewers) {
        v->client.Stop();
    }

    const auto& ticks = rig.ticks();
    std::vector<double> periods;
    std::vector<double> work;
    std::vector<double> waits;  // of each picture, store to the tick's pack
    std::uint64_t late = 0;     // periods of more than one and a half ticks
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        work.push_back(Us(ticks[i].work));
        if (ticks[i].packed) {
            waits.push_back(Ms(ticks[i].wait));
        }
        if (i > 0) {
            const double period = Ms(ticks[i].start - ticks[i - 1].start);
            periods.push_back(period);
            late += period > 1.5 * RelayRig::kTickMs ? 1 : 0;
        }
    }
    const double span = ticks.size() > 1 ? Ms(ticks.back().start - ticks.front().start) / 1e3 : 1;
    // Lost: the ticks that the schedule had between the first and the last
    // tick and that never ran (a late tick that the next one makes up for
    // is not lost).
    const double due = span * 1000.0 / RelayRig::kTickMs + 1;
    const double lost = std::max(0.0, std::round(due) - static_cast<double>(ticks.size()));
    const double window = std::chrono::duration<double>(t1 - t0).count();
    const double sent = static_cast<double>(ticks.size()) * viewerCount;
    const double received = static_cast<double>(framesAfter - framesBefore);

    std::vector<double> latencies;
    std::vector<double> drawing;  // capture time stamp to the frame drawn and handed on
    for (const auto& v : viewers) {
        for (const auto& arrival : v->arrivals) {
            Clock::time_point captured, made;
            // The first pictures of the window may have waited out the pause.
            if (arrival.at >= t0 + 100ms &&
                camera.FindCapture(arrival.blue, arrival.at, captured)) {
                latencies.push_back(Ms(arrival.at - captured));
                if (camera.FindFrame(arrival.blue, arrival.at, made)) {
                    drawing.push_back(Ms(made - captured));
                }
            }
        }
    }

    RunFigures f;
    f.ticksPerSecond = ticks.size() > 1 ? static_cast<double>(ticks.size() - 1) / span : 0;
    f.tickP99Us = Quantile(work, 0.99);
    f.cpuPercent = 100.0 * (cpuAfter.Total() - cpuBefore.Total()) / window;
    f.latencyMedianMs = Quantile(latencies, 0.5);
    f.latencyP99Ms = Quantile(latencies, 0.99);
    f.deliveredPercent = sent > 0 ? 100.0 * received / sent : 0;

    std::printf("== relay with %d viewer%s, %.1f s ==\n", viewerCount, viewerCount == 1 ? "" : "s",
                window);
    std::printf("ticks: %zu, %.2f a second (ideal %.2f), %.0f lost, %llu periods over 9 ms\n",
                ticks.size(), f.ticksPerSecond, 1000.0 / RelayRig::kTickMs, lost,
                static_cast<unsigned long long>(late));
    std::printf("tick period ms: median %.3f, p99 %.3f, max %.3f\n", Quantile(periods, 0.5),
                Quantile(periods, 0.99), relaybench::Maximum(periods));
    std::printf(
        "picture wait ms, store to the tick's pack: min %.3f, p1 %.3f, median "
        "%.3f, p99 %.3f\n",
        Quantile(waits, 0), Quantile(waits, 0.01), Quantile(waits, 0.5), Quantile(waits, 0.99));
    if (g_placeTicks) {
        std::printf("tick phase: the schedule moved %llu time%s\n",
                    static_cast<unsigned long long>(shifts), shifts == 1 ? "" : "s");
    } else {
        std::printf("tick phase: kept as it started (--no-phase)\n");
    }
    std::printf("tick work us (lock, pack, send, paint): median %.1f, p99 %.1f, max %.1f\n",
                Quantile(work, 0.5), f.tickP99Us, relaybench::Maximum(work));
    std::printf("datagrams per viewer per second: %.2f; delivered %.2f %% (%.0f of %.0f)\n",
                received / viewerCount / window, f.deliveredPercent, received, sent);
    std::printf(
        "tick parts us: pack and paint median %.1f; send to %d viewer%s median %.1f, p99 "
        "%.1f\n",
        parts.packPaintMedian, viewerCount, viewerCount == 1 ? "" : "s", parts.sendMedian,
        parts.sendP99);
    std::printf("relay thread cpu: %.2f %% of one core (user %.3f s, system %.3f s in %.2f s)\n",
                f.cpuPercent, cpuAfter.user - cpuBefore.user, cpuAfter.system - cpuBefore.system,
                window);
    std::printf("resident memory MB: %.1f at the start, %.1f at the end, peak (ru_maxrss) %.1f\n",
                rssBefore, rssAfter, PeakResidentMb());
    std::printf(
        "latency capture time stamp to viewer ms: median %.2f, p99 %.2f, max %.2f (%zu pictures)\n",
        f.latencyMedianMs, f.latencyP99Ms, relaybench::Maximum(latencies), latencies.size());
    std::printf("of which the camera's drawing, time stamp to delivery ms: median %.2f, p99 %.2f\n",
                Quantile(drawing, 0.5), Quantile(drawing, 0.99));
    std::fflush(stdout);
    return f;
}

// The pack alone, on a ramp frame: every call timed on its own.
void MeasurePack() {
    std::vector<std::uint8_t> frame(320 * 240 * 3, 0);
    media::DrawPatternRgb24(media::Pattern::Ramp, 320, 240, 7, frame.data());
    std::vector<std::uint8_t> datagram(49152, 0);
    std::vector<std::uint8_t> preview(velunor::PACKED_BYTES, 0);
    std::vector<double> us;
    for (int i = 0; i < 5000; ++i) {
        const auto start = Clock::now();
        velunor::PackFrame(frame.data(), datagram.data(), preview.data());
        us.push_back(Us(Clock::now() - start));
    }
    std::printf("pack alone us: median %.2f, p99 %.2f\n", Quantile(us, 0.5), Quantile(us, 0.99));
}

// The relay alone on a given port for the comparison script: viewers come
// from elsewhere. Prints the same tick figures and the relay thread's CPU.
int Serve(std::uint16_t port, double seconds) {
    CameraChain camera;
    if (!camera.Start(30)) {
        std::fprintf(stderr, "bench_relay: the capture graph did not start\n");
        return 1;
    }
    RelayRig rig(camera.store(), static_cast<std::size_t>(seconds * 1000 / 6 * 1.5) + 1000);
    rig.PlaceTicks(g_placeTicks);
    if (!rig.Start(port)) {
        std::fprintf(stderr, "bench_relay: cannot serve on port %u\n", port);
        return 1;
    }
    const double cpuBefore = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    rig.QuitAt(t0 +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    rig.StartTimer();
    rig.RunLoop();
    const double window = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    rig.StopTimer();
    const auto& ticks = rig.ticks();
    std::printf("{\"ticks\":%zu,\"seconds\":%.3f,\"relay_thread_cpu\":%.4f,\"periods_ms\":[",
                ticks.size(), window, cpu);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        std::printf("%s%.4f", i > 1 ? "," : "", Ms(ticks[i].start - ticks[i - 1].start));
    }
    std::printf("]}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The headless relay runs on our own epoll dispatcher; --qt-dispatcher
    // runs it on Qt's, for the comparison.
    auto dispatcher = qtplat::CoreEngineScope::Dispatcher::Own;
    double seconds = 10;
    std::vector<int> viewerCounts = {1, 8};
    int load = 0;
    int servePort = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--viewers" && hasValue) {
            viewerCounts.clear();
            for (long n : benchcommon::ParseNumberList(argv[++i]).value_or(std::vector<long>{})) {
                viewerCounts.push_back(static_cast<int>(n));
            }
        } else if (arg == "--load" && hasValue) {
            load = std::atoi(argv[++i]);
        } else if (arg == "--phase" && hasValue) {
            g_phaseMs = std::atof(argv[++i]);
        } else if (arg == "--no-phase") {
            g_placeTicks = false;
        } else if (arg == "--qt-dispatcher") {
            dispatcher = qtplat::CoreEngineScope::Dispatcher::Qt;
        } else if (arg == "--serve" && hasValue) {
            servePort = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_relay [--seconds N] [--viewers 1,8] [--load THREADS] "
                         "[--phase MS] [--no-phase]\n"
                         "                   [--qt-dispatcher]\n"
                         "       bench_relay --serve PORT [--seconds N]\n");
            return 2;
        }
    }
    if (viewerCounts.empty()) {
        std::fprintf(stderr, "bench_relay: --viewers takes a list such as 1,8\n");
        return 2;
    }
    for (int count : viewerCounts) {
        if (count < 1 || count > 8) {
            std::fprintf(stderr, "bench_relay: viewers are 1 to 8\n");
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 600) {
        std::fprintf(stderr, "bench_relay: --seconds must be above 0 and at most 600\n");
        return 2;
    }

    qtplat::CoreEngineScope engine(dispatcher);
    if (servePort > 0 && servePort < 65536) {
        return Serve(static_cast<std::uint16_t>(servePort), seconds);
    }

    // Busy threads on the other cores, for the figures under load.
    std::atomic<bool> stopLoad{false};
    std::vector<std::thread> loaders;
    for (int i = 0; i < load; ++i) {
        loaders.emplace_back([&stopLoad] {
            volatile std::uint64_t spin = 0;
            while (!stopLoad.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }
    if (load > 0) {
        std::printf("load: %d busy threads\n", load);
    }

    RunFigures last;
    for (int count : viewerCounts) {
        last = RunOnce(count, seconds);
    }
    stopLoad = true;
    for (auto& t : loaders) {
        t.join();
    }
    MeasurePack();
    std::printf("ticks per second: %.2f\n", last.ticksPerSecond);
    std::printf("tick p99 us: %.1f\n", last.tickP99Us);
    std::printf("relay cpu percent: %.2f\n", last.cpuPercent);
    std::printf("latency median ms: %.2f\n", last.latencyMedianMs);
    std::printf("latency p99 ms: %.2f\n", last.latencyP99Ms);
    std::printf("delivered percent: %.2f\n", last.deliveredPercent);
    return 0;
}
