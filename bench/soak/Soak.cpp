// velunor-soak: the relay under a long, steady load, to see that nothing
// grows. The program's own pieces run as the main window runs them: the
// capture graph on the virtual camera, the frame tick every 6 ms, the relay
// endpoint on loopback. Four viewers stay and stream; the other four slots
// churn all the time (connect, hello, register, a few frames, then a close
// or a reset). Every second the process's resident memory and open
// descriptors are sampled; at the end the least-squares slope of each over
// the run (after a warm-up) is printed, with the churn and frame counts.
//
//   velunor-soak [--duration SECONDS] [--warmup SECONDS]
//
// Defaults: 600 s, 10 s warm-up. Exit status 0 unless the relay could not
// be set up.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureGraph.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"
#include "platform/qt/engine/QtEngine.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/StreamingViewers.h"

using namespace std::chrono_literals;
using velunor::faults::RelayHost;
using velunor::faults::TcpViewer;
using velunor::faults::UdpViewer;

namespace {

// One row of the run, taken once a second. The residentKiB and descriptors values are fitted
// against seconds after the run, when the warm-up rows are dropped.
struct Sample {
    double seconds;
    double residentKiB;
    int descriptors;
};

// The second field of statm is the resident set in pages, so 2560 pages of 4096 bytes give 10240
// KiB. If the file cannot be read the result is 0. The stream closes on return, so it does not
// show up in the descriptor count taken next.
double ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    // One point has no slope; a run whose duration is the warm-up plus one second ends up here.
    if (n < 2) {
        return 0;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    // The divisor is 0 when all x are equal, and the slope is then given as 0 instead of dividing.
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The churning viewers: one thread, four at a time, each living for a few
// frames. Only plain sockets; the relay's thread is never touched.
class Churner {
public:
    Churner(std::uint16_t tcpPort, std::uint16_t udpPort) : m_tcp(tcpPort), m_udp(udpPort) {}
    ~Churner() { Stop(); }
    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    // May be called twice, as happens when main calls it and the destructor follows: the second
    // call finds nothing to join. It returns only after Run has finished its current pass.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::uint64_t cycles() const { return m_cycles; }
    std::uint64_t failures() const { return m_failures; }

private:
    // One churning viewer. It leaves once frames reaches wanted, or as a failure when its
    // connection ends or it has lived more than 5 s since it was opened.
    struct Guest {
        TcpViewer tcp;
        UdpViewer udp;
        int frames = 0;
        int wanted = 0;
        bool registered = false;
        std::chrono::steady_clock::time_point since;
    };

    // Each pass tops the guests up to four, then polls every one of them once without waiting for
    // any single guest. Guests still present when m_stop is seen are destroyed with the vector and
    // are not counted as cycles.
    void Run() {
        // The fixed seed gives the same number sequence in each run, though which guest gets which
        // number still depends on timing.
        std::mt19937 random(1);
        // Held by pointer, so erasing one guest shifts pointers and leaves the other guests'
        // sockets where they are.
        std::vector<std::unique_ptr<Guest>> guests;
        while (!m_stop) {
            while (guests.size() < 4) {
                auto g = std::make_unique<Guest>();
                if (!g->tcp.Open(m_tcp) || !g->udp.Open()) {
                    // A viewer that cannot open counts as a failure but not as a cycle. Leaving
                    // the fill loop lets the guests already connected be served before the next
                    // try.
                    ++m_failures;
                    std::this_thread::sleep_for(10ms);
                    break;
                }
                // The remainder is 0 to 19, so a guest wants 1 to 20 frames.
                g->wanted = 1 + static_cast<int>(random() % 20);
                g->since = std::chrono::steady_clock::now();
                guests.push_back(std::move(g));
            }
            for (auto it = guests.begin(); it != guests.end();) {
                Guest& g = **it;
                const bool alive = g.tcp.Poll();
                // The slot comes with the hello on TCP, so the UDP side cannot register before it.
                // The flag keeps this to one call per guest; a guest that gets too few frames
                // afterwards is removed by the 5 s limit.
                if (alive && !g.registered && g.tcp.HelloSlot()) {
                    g.udp.Register(m_udp, *g.tcp.HelloSlot());
                    g.registered = true;
                }
                g.frames += g.udp.Drain();
                const bool stale = std::chrono::steady_clock::now() - g.since > 5s;
                if (!alive || stale || g.frames >= g.wanted) {
                    // A guest that is closed or too old counts as a failure even if it reached its
                    // wanted frames in this same pass.
                    if (!alive || stale) {
                        ++m_failures;
                    }
                    // An odd number closes the connection, an even one resets it, so the relay
                    // meets both endings.
                    if (random() % 2) {
                        g.tcp.Close();
                    } else {
                        g.tcp.Reset();
                    }
                    ++m_cycles;
                    it = guests.erase(it);
                } else {
                    ++it;
                }
            }
            // Without this pause the thread would spin and take a processor from the relay being
            // measured.
            std::this_thread::sleep_for(2ms);
        }
    }

    std::uint16_t m_tcp;
    std::uint16_t m_udp;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_cycles{0};
    std::atomic<std::uint64_t> m_failures{0};
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    int duration = 600;
    int warmup = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--duration") == 0) {
            duration = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--warmup") == 0) {
            warmup = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: velunor-soak [--duration SECONDS] [--warmup SECONDS]\n");
            return 2;
        }
    }
    // A warm-up shorter than the duration leaves at least one sample after it, which the front()
    // and back() calls at the end rely on. Text that is no number becomes 0 and is refused as a
    // duration. A duration of 10 alone is refused too, since the default warm-up is 10.
    if (duration < 2 || warmup < 0 || warmup >= duration) {
        std::fprintf(stderr, "velunor-soak: the duration must exceed the warm-up\n");
        return 2;
    }

    qtplat::CoreEngineScope engine;
    com::CoInitialize();
    media::RegisterSystemClasses();
    media::SetRealCamerasEnabled(false);
    media::VirtualCameraOptions options;
    options.fps = 30;
    auto camera = media::RegisterVirtualCamera(options);
    int status = 0;
    {
        // This block ends before the camera is unregistered and COM is closed, so the graph and
        // its interface references are gone by then.
        RelayHost relay;
        auto graph = std::make_unique<velunor::CCaptureGraph>();
        velunor::CPreviewBitmap preview;
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
        velunor::faults::StreamingViewers steady;
        // Each step runs only if the one before it succeeded. Format code 0 asks for RGB24, and
        // device 1 is the first device.
        if (!relay.Start(0) || !graph->Start(320, 240, 0, 1) || !steady.Join(relay, 4).empty()) {
            std::fprintf(stderr, "velunor-soak: cannot set up the relay\n");
            status = 1;
        } else {
            // The action holds references to these locals, so the ticks must be stopped before any
            // of them goes.
            relay.SetTickAction([&] {
                velunor::RunFrameTick(&graph->m_frame, datagram.data(), preview, &relay.endpoint(),
                                      nullptr);
            });
            steady.Start();
            steady.OpenWindow(0);
            Churner churner(relay.tcpPort(), relay.udpPort());
            churner.Start();
            relay.StartTicks();

            std::printf("# second resident_kib descriptors churn_cycles steady_frames\n");
            std::vector<Sample> samples;
            const auto start = std::chrono::steady_clock::now();
            for (int second = 1; second <= duration; ++second) {
                // Counted from the start and not from the previous sample, so one late second does
                // not push back the later ones.
                const auto due = start + std::chrono::seconds(second);
                while (std::chrono::steady_clock::now() < due) {
                    // The frame tick runs on this thread, so the wait has to pump and not sleep.
                    // The cast drops fractions of a millisecond, and the outer loop repeats until
                    // the due time has really come.
                    relay.PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(
                        due - std::chrono::steady_clock::now()));
                }
                const Sample s{static_cast<double>(second), ResidentKiB(),
                               velunor::faults::CountOpenDescriptors()};
                samples.push_back(s);
                std::printf("%d %.0f %d %llu %llu\n", second, s.residentKiB, s.descriptors,
                            static_cast<unsigned long long>(churner.cycles()),
                            static_cast<unsigned long long>(steady.received(0)));
                // Makes each row visible at once, also when the output goes to a file or pipe.
                std::fflush(stdout);
            }
            // The churn ends first, while the relay still ticks, so no guest is cut off by the
            // ticks stopping. The counters printed below no longer change after this.
            churner.Stop();
            relay.StopTicks();
            steady.Stop();

            std::vector<double> x, rss, fds;
            for (const Sample& s : samples) {
                // With a warm-up of 10, second 10 is still dropped and 11 is the first kept.
                if (s.seconds <= warmup) {
                    continue;
                }
                // In minutes, which makes both slopes below a change per minute.
                x.push_back(s.seconds / 60.0);
                rss.push_back(s.residentKiB);
                fds.push_back(s.descriptors);
            }
            const double ticks = static_cast<double>(relay.ticks());
            std::printf("duration %d s (warm-up %d s), ticks %.0f\n", duration, warmup, ticks);
            std::printf("resident memory: %.0f KiB first, %.0f KiB last, slope %.1f KiB/min\n",
                        rss.front(), rss.back(), Slope(x, rss));
            std::printf("descriptors: %.0f first, %.0f last, slope %.3f /min\n", fds.front(),
                        fds.back(), Slope(x, fds));
            std::printf("churn: %llu viewers came and went, %llu did not get through\n",
                        static_cast<unsigned long long>(churner.cycles()),
                        static_cast<unsigned long long>(churner.failures()));
            for (int i = 0; i < steady.size(); ++i) {
                std::printf("steady viewer %d: %llu frames of %.0f ticks\n", i,
                            static_cast<unsigned long long>(steady.received(i)), ticks);
            }
        }
        // Released by hand, ahead of the other locals, and on the failure path too, where it may
        // be only partly built.
        graph.reset();
    }
    media::UnregisterVirtualCameras();
    com::CoUninitialize();
    return status;
}
