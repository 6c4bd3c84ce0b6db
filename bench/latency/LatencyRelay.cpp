// bench_latency_relay: the relay side of bench/latency/run. The relay as the
// main window runs it (the test kit's relay host: endpoint, 6 ms window
// timer and frame tick on one message loop) on the virtual camera's
// numbered pattern at 30 frames a second, and the native viewer (the viewer
// library, on a thread of its own) beside it.
//
//   bench_latency_relay [--seconds N] [--port P]
//
// Prints `port P` at once (the relay's TCP and UDP port, for the gateway),
// then runs until its standard input ends (or for N seconds at most,
// default 300) and prints one line for every
// picture the relay packed, `store NUMBER NS`, where NS is when the picture
// was stored in the frame store (the renderer's own stamp), and one for
// every new picture the native viewer received, `native NUMBER NS` (its
// arrival); NUMBER is read from the picture's band (NumberBand.h) in both,
// NS is CLOCK_MONOTONIC in nanoseconds (the steady clock), the clock of
// every client of the run. Last comes `end`.
//
// Threads: the relay on the main thread; the viewer's thread appends to its
// own record (reserved room, no allocation) until it is stopped, after which
// the main thread prints it. A thread of its own reads standard input and
// raises `g_inputEnded` at its end, which the next packed tick sees.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/relay/RelayRig.h"
#include "net/RelayLog.h"
#include "platform/media/NumberBand.h"
#include "platform/qt/engine/QtEngine.h"
#include "platform/win/MessageLoop.h"
#include "tests/kit/CameraChain.h"
#include "tools/viewer/lib/ClientThread.h"

namespace {

std::atomic<bool> g_inputEnded{false};

using Clock = std::chrono::steady_clock;

struct Seen {
    std::uint32_t number;
    std::int64_t ns;
};

std::int64_t SteadyNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void Print(const char* kind, const std::vector<Seen>& seen) {
    for (const Seen& s : seen) {
        std::printf("%s %u %lld\n", kind, s.number, static_cast<long long>(s.ns));
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 300;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--port" && hasValue) {
            port = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_latency_relay [--seconds N] [--port P]\n");
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 500 || port < 0 || port > 65535) {
        // 500 s: well under the band's 16384 numbers at 30 a second.
        std::fprintf(stderr, "bench_latency_relay: --seconds 0 to 500, --port 0 to 65535\n");
        return 2;
    }

    qtplat::CoreEngineScope engine;
    velunor::CRelayLog::SetQuiet(true);  // no viewer lines amid the table
    testkit::CameraChain camera;
    if (!camera.Start(30, media::Pattern::Numbered)) {
        std::fprintf(stderr, "bench_latency_relay: the capture graph did not start\n");
        return 1;
    }
    const auto room = static_cast<std::size_t>(seconds * 40) + 100;
    relaybench::RelayRig rig(camera.store(), 0);
    std::vector<Seen> stored;
    stored.reserve(room);
    std::size_t unread = 0;
    rig.OnPacked([&](const velunor::FrameTickMemory& memory) {
        if (g_inputEnded.load(std::memory_order_relaxed)) {
            win::PostQuitMessage(0);
        }
        const std::optional<std::uint32_t> number =
            media::ReadNumberBand(memory.datagram, 3 * viewer::kPictureWidth);
        if (!number) {
            ++unread;
        } else if (stored.size() < stored.capacity()) {
            stored.push_back(Seen{*number, memory.pictureTimeNs});
        }
    });
    if (!rig.Start(static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "bench_latency_relay: cannot serve on port %ld\n", port);
        return 1;
    }
    std::printf("port %u\n", rig.port());
    std::fflush(stdout);

    std::vector<Seen> arrived;
    arrived.reserve(room);
    viewer::ClientOptions options;
    options.host = "127.0.0.1";
    options.port = rig.port();
    viewer::ClientThread native(options, [&arrived](const viewer::FrameView& frame) {
        if (!frame.changed || arrived.size() >= arrived.capacity()) {
            return;
        }
        if (const auto number =
                media::ReadNumberBand(frame.picture.data(), 3 * viewer::kPictureWidth)) {
            arrived.push_back(Seen{*number, SteadyNs(frame.arrival)});
        }
    });
    if (!native.Start()) {
        std::fprintf(stderr, "bench_latency_relay: the native viewer did not start\n");
        return 1;
    }
    std::thread([] {
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        g_inputEnded = true;
    }).detach();
    rig.QuitAt(Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    rig.StartTimer();
    rig.RunLoop();
    rig.StopTimer();
    native.Stop();
    Print("store", stored);
    Print("native", arrived);
    // The first pack may be the store's black before the camera's first picture.
    if (unread > 1) {
        std::fprintf(stderr, "bench_latency_relay: %zu packed pictures without a band\n", unread);
    }
    std::printf("end\n");
    return 0;
}
