// bench_gateway: the gateway's web server with 1, 10 and 100 MJPEG clients
// on loopback. Pictures are published at 30 a second, as the viewer's
// thread publishes them (one JPEG encode each); the clients run in a child
// process (this program again, --clients), one thread each, so that the
// CPU time of this process is the gateway's alone.
//
// For each client count it prints the gateway's CPU (user + system, per
// second and per picture per client), the pictures the clients got, and the
// latency from a picture's publication (its arrival at the gateway) to the
// last byte of its part read by a client; then, from the same run, the cost
// of one JPEG encode of a 128 x 120 picture, the baseline.
//
// Then the WebRTC figures (WebRtcFigures.h): the gateway's CPU with 0, 1
// and 50 WHEP sessions, and its goal.
//
//   bench_gateway [--seconds N] [--clients 1,10,100] [--no-webrtc]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/gateway/WebRtcFigures.h"
#include "tests/gateway/HttpClient.h"
#include "tools/gateway/lib/HttpServer.h"
#include "tools/gateway/lib/PictureHub.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPicturesPerSecond = 30;
constexpr auto kWarmUp = 1s;  // the clients connect and take their first pictures

// Both processes write steady-clock times through this function. On Linux that clock is
// CLOCK_MONOTONIC, shared by the processes of the machine, so Measure can subtract its own
// publication time from a receive time that the child wrote to the file.
std::int64_t Nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// User plus system time of this process so far, over all its threads. RUSAGE_SELF leaves out child
// processes, which keeps the readers' work out of the figure; the publisher thread's work is in
// it. Callers use the difference of two calls.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A ramp whose blue is the picture's number, so every picture differs.
void MakePicture(std::array<std::uint8_t, viewer::kPictureBytes>& rgb, std::uint64_t n) {
    for (int k = 0; k < viewer::kPictureHeight; ++k) {
        for (int m = 0; m < viewer::kPictureWidth; ++m) {
            std::uint8_t* px = &rgb[3 * (viewer::kPictureWidth * k + m)];
            // The cast wraps: at column 112 the sum is 32 + 224 = 256 and red starts again from 0.
            // Blue repeats after 256 pictures, so neighbouring pictures still differ.
            px[0] = static_cast<std::uint8_t>(32 + 2 * m);
            px[1] = static_cast<std::uint8_t>(2 * k);
            px[2] = static_cast<std::uint8_t>(n);
        }
    }
}

// Picks one of the values, without interpolation, from a sorted copy. The index is p times (size -
// 1), rounded: 15 values at 0.5 give 7.5, cut to 7, the true middle; 150 values at 0.99 give
// 148.01, cut to 148, the second largest. No values give 0, so a run in which no part arrived
// prints a latency of 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The child: `clients` readers of /stream.mjpg for `seconds`, each line of
// `out` "serial nanoseconds" for a part read whole.
int RunClients(std::uint16_t port, int clients, double seconds, const std::string& out) {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::int64_t>> parts;
    std::vector<std::thread> threads;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    std::atomic<int> failed{0};
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            gatewaytest::StreamReader reader(port);
            gatewaytest::Reply reply;
            // Only a stream that does not open with status 200 counts as failed and makes the
            // child exit with 1. One from which Next later returns nothing just ends its reader,
            // which then shows as a lower received share.
            if (!reader.ReadHeaders(reply) || reply.status != 200) {
                ++failed;
                return;
            }
            // Each reader collects in a vector of its own and takes the mutex once, at its end, so
            // that readers do not wait for each other while parts are being timed.
            std::vector<std::pair<std::uint64_t, std::int64_t>> mine;
            while (Clock::now() < end) {
                auto part = reader.Next(1s);
                if (!part) {
                    break;
                }
                mine.emplace_back(part->serial, Nanoseconds(part->received));
            }
            std::lock_guard lock(mutex);
            parts.insert(parts.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::ofstream file(out);
    for (const auto& [serial, ns] : parts) {
        file << serial << ' ' << ns << '\n';
    }
    return failed.load() == 0 ? 0 : 1;
}

struct Run {
    int clients = 0;
    double cpuPercent = 0;
    double cpuPerPicturePerClientUs = 0;
    std::uint64_t published = 0;
    double receivedShare = 0;  // parts read / (pictures x clients) in the window
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
};

// One run with a hub and a server of its own, a publisher thread here and the readers in a child
// process. The child's results come back through a temporary file, whose lines are matched with
// the publication times by serial once the child and the publisher have both finished. `self` must
// be a path, as posix_spawn does not search PATH.
Run Measure(const char* self, int clients, double seconds) {
    gateway::PictureHub hub;
    gateway::HttpOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port. The child is told it through server.port(), so the
    // server must have started before argv is built.
    options.port = 0;
    options.maxClients = std::max(64, clients + 8);
    gateway::HttpServer server(hub, options, [] { return std::string("{}"); });
    hub.AddListener([&](const std::shared_ptr<const gateway::Picture>&) { server.OnPicture(); });
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "bench_gateway: %s\n", error.c_str());
        std::exit(1);
    }

    std::mutex arrivalsMutex;
    std::map<std::uint64_t, std::int64_t> arrivals;  // serial -> publication
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        std::array<std::uint8_t, viewer::kPictureBytes> rgb{};
        const auto start = Clock::now();
        for (std::uint64_t n = 0; !stop; ++n) {
            // Sleeping until a multiple of the period counted from `start`, not for one period,
            // keeps the time spent drawing and publishing from adding up to a slower rate.
            std::this_thread::sleep_until(
                start + n * std::chrono::microseconds(1000000 / kPicturesPerSecond));
            MakePicture(rgb, n);
            // Taken before Publish, so that the latency includes the work Publish does before a
            // client can get the picture.
            const auto now = Clock::now();
            hub.Publish(rgb, now);
            std::lock_guard lock(arrivalsMutex);
            // This thread alone publishes, so right after Publish the count is taken as this
            // picture's serial, the key under which the readers' parts are looked up.
            arrivals[hub.published()] = Nanoseconds(now);
        }
    });

    char outTemplate[] = "/tmp/velunor-bench-gateway-XXXXXX";
    const int outFd = mkstemp(outTemplate);
    close(outFd);
    // With 5 seconds this is 6.5: the warm-up, the window and half a second more, in which the
    // window's last pictures can still arrive.
    const double childSeconds = seconds + std::chrono::duration<double>(kWarmUp).count() + 0.5;
    std::vector<std::string> argv = {self,
                                     "--clients-of",
                                     std::to_string(server.port()),
                                     std::to_string(clients),
                                     std::to_string(childSeconds),
                                     outTemplate};
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, self, nullptr, nullptr, raw.data(), environ) != 0) {
        std::fprintf(stderr, "bench_gateway: cannot start the clients\n");
        std::exit(1);
    }

    std::this_thread::sleep_for(kWarmUp);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    // The window goes by serial as well as by time: with 30 pictures out by now and 180 at the end
    // it covers 31 to 180, which is 150 pictures.
    const std::uint64_t first = hub.published() + 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = CpuSeconds();
    const auto t1 = Clock::now();
    const std::uint64_t last = hub.published();
    int status = 0;
    // The child writes its file just before it exits, so the file is complete after this wait.
    // Pictures keep coming until then, and the publisher is joined before the server stops, so
    // that no picture is handed to a stopped server.
    waitpid(child, &status, 0);
    stop = true;
    publisher.join();
    server.Stop();

    Run run;
    run.clients = clients;
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    run.published = last - first + 1;
    run.cpuPercent = 100.0 * (cpu1 - cpu0) / wall;
    // For example, 0.25 CPU seconds, 150 pictures and 10 clients give 1e6 * 0.25 / 150 / 10, about
    // 167 us.
    run.cpuPerPicturePerClientUs =
        1e6 * (cpu1 - cpu0) / static_cast<double>(run.published) / clients;
    std::vector<double> latencies;
    std::uint64_t inWindow = 0;
    std::ifstream in(outTemplate);
    std::uint64_t serial = 0;
    std::int64_t ns = 0;
    while (in >> serial >> ns) {
        // Parts from the warm-up and from the half second after the window are dropped; the share
        // is then 1 when each client read each picture of the window.
        if (serial < first || serial > last) {
            continue;
        }
        ++inWindow;
        std::lock_guard lock(arrivalsMutex);
        latencies.push_back(static_cast<double>(ns - arrivals[serial]) / 1e6);
    }
    std::remove(outTemplate);
    run.receivedShare =
        static_cast<double>(inWindow) / static_cast<double>(run.published * clients);
    run.latencyMedianMs = Percentile(latencies, 0.5);
    run.latencyP99Ms = Percentile(latencies, 0.99);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_gateway: some clients did not get the stream\n");
    }
    return run;
}

// One JPEG encode of 128 x 120, the median of batches, in microseconds.
double JpegEncodeUs() {
    gateway::JpegEncoder encoder;
    std::array<std::uint8_t, viewer::kPictureBytes> rgb{};
    std::vector<std::uint8_t> jpeg;
    std::vector<double> batches;
    constexpr int kPerBatch = 200;
    for (int b = 0; b < 15; ++b) {
        MakePicture(rgb, static_cast<std::uint64_t>(b));
        const auto t0 = Clock::now();
        // Timing 200 encodes together makes the clock's own cost negligible, and the median of the
        // 15 batches keeps a few disturbed ones from moving the result.
        for (int i = 0; i < kPerBatch; ++i) {
            encoder.Encode(rgb, jpeg);
        }
        batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                          kPerBatch);
    }
    return Percentile(batches, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    // With the default action, a write to a connection that the peer has closed would end the
    // process; with the signal ignored, the write returns an error.
    signal(SIGPIPE, SIG_IGN);
    // The two modes in which the program starts itself are tested first, by their exact argument
    // counts, because the option loop below would answer them with the usage text.
    if (argc == 3 && std::string(argv[1]) == "--webrtc-in-namespace") {
        return RunWebRtcInNamespace(std::atof(argv[2]));
    }
    if (argc == 6 && std::string(argv[1]) == "--clients-of") {
        return RunClients(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                          std::atof(argv[4]), argv[5]);
    }
    double seconds = 5;
    std::vector<int> counts = {1, 10, 100};
    bool webrtc = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-webrtc") {
            webrtc = false;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--clients" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                counts.push_back(std::atoi(item.c_str()));
            }
        } else {
            std::fprintf(stderr,
                         "usage: bench_gateway [--seconds N] [--clients 1,10,100] [--no-webrtc]\n");
            return 2;
        }
    }

    std::printf("%d pictures a second, %.0f s per run, clients in a child process\n",
                kPicturesPerSecond, seconds);
    std::printf("%8s %10s %16s %9s %10s %14s %11s\n", "clients", "cpu %", "cpu us/pic/client",
                "pictures", "received", "latency p50 ms", "p99 ms");
    std::vector<Run> runs;
    for (const int clients : counts) {
        const Run run = Measure(argv[0], clients, seconds);
        std::printf("%8d %10.2f %16.2f %9llu %9.2f%% %14.3f %11.3f\n", run.clients, run.cpuPercent,
                    run.cpuPerPicturePerClientUs, static_cast<unsigned long long>(run.published),
                    100.0 * run.receivedShare, run.latencyMedianMs, run.latencyP99Ms);
        runs.push_back(run);
    }
    const double encode = JpegEncodeUs();
    std::printf("one JPEG encode of 128 x 120: %.1f us\n", encode);
    // A ratio below 1 means that serving one picture to one client costs less than encoding it
    // once.
    for (const Run& run : runs) {
        std::printf("clients %d: cpu per picture per client / JPEG encode: %.3f\n", run.clients,
                    run.cpuPerPicturePerClientUs / encode);
    }
    if (!runs.empty()) {
        // The last count in the list, whatever its size, is the one set beside the goals.
        const Run& most = runs.back();
        std::printf("cpu percent with %d clients: %.2f (goal under 10)\n", most.clients,
                    most.cpuPercent);
        std::printf("latency median ms with %d clients: %.3f (goal under 2)\n", most.clients,
                    most.latencyMedianMs);
    }
    if (webrtc) {
        PrintWebRtcFigures(argv[0], seconds);
    }
    return 0;
}
