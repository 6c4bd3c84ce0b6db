// Each way of the packer (plain, SSSE3, AVX2, NEON) against a memcpy of the 92160
// bytes it writes (the datagram's 46080 picture bytes and the preview's
// 46080), alternating in one run, warm and cold; before them the Google
// Benchmark figures and a whole tick that sends to eight loopback viewers.
// The last line printed is "pack ratio: R", PackFrame's way over memcpy, warm.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/SideBySide.h"
#include "capture/FrameStore.h"
#include "net/Protocol.h"
#include "output/FramePacker.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/media/CritSec.h"
#include "platform/qt/engine/QtEngine.h"
#include "platform/win/Pump.h"
#include "platform/win/Window.h"
#include "tests/kit/LoopbackViewer.h"
#include "tests/kit/RelayHost.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrameBytes = 320 * 240 * 3;
constexpr int kWritten = 2 * velunor::PACKED_BYTES;  // 92160

// The seed is fixed, so each call gives the same bytes and the measurements here all pack the same
// picture.
std::vector<std::uint8_t> RandomFrame() {
    std::vector<std::uint8_t> frame(kFrameBytes);
    std::mt19937 random(1);
    for (auto& b : frame) {
        b = static_cast<std::uint8_t>(random());
    }
    return frame;
}

// DoNotOptimize and ClobberMemory make the compiler treat both outputs as used after each pass;
// without them it could drop work whose result is not read. The rate counts the bytes written, not
// the size of the frame, so that it can be set beside BM_Memcpy92160.
void BM_Pack(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = RandomFrame();
    std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> preview(velunor::PACKED_BYTES, 0);
    for (auto _ : state) {
        velunor::PackFrame(frame.data(), datagram.data(), preview.data());
        benchmark::DoNotOptimize(datagram.data());
        benchmark::DoNotOptimize(preview.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWritten);
}
BENCHMARK(BM_Pack);

void BM_Memcpy92160(benchmark::State& state) {
    // Both vectors are filled before the loop, so their pages are already mapped and no
    // first-touch cost falls into the timing.
    const std::vector<std::uint8_t> source(kWritten, 0x5A);
    std::vector<std::uint8_t> target(kWritten, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kWritten);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWritten);
}
BENCHMARK(BM_Memcpy92160);

// Whole ticks: lock, pack, send to eight registered viewers, paint. A thread
// drains the viewers' sockets meanwhile.
void BM_TickEightViewers(benchmark::State& state) {
    testkit::RelayHost relay;
    if (!relay.StartOnFreePort()) {
        state.SkipWithError("the relay did not start");
        return;
    }
    std::vector<std::uint8_t> frame = RandomFrame();
    std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
    media::CCritSec lock;
    velunor::FrameStore store{frame.data(), 320, 240, 960, &lock};

    win::WindowCreateParams main;
    main.className = "dialog";
    main.rect = win::RECT{0, 0, 142, 161};
    const win::HWND mainWindow = win::CreateWindowObject(main);
    win::WindowCreateParams control;
    control.className = "static";
    control.rect = win::RECT{10, 11, 138, 138};
    control.parent = mainWindow;
    control.id = 1001;
    const win::HWND previewControl = win::CreateWindowObject(control);
    velunor::CPreviewBitmap preview;
    preview.Create(nullptr, 128, 120, 24);

    std::vector<std::unique_ptr<testkit::LoopbackViewer>> viewers;
    for (int i = 0; i < velunor::MAX_CLIENTS; ++i) {
        viewers.push_back(std::make_unique<testkit::LoopbackViewer>());
        if (!viewers.back()->Join(relay.tcpPort())) {
            state.SkipWithError("a viewer could not join");
            win::DestroyWindow(mainWindow);
            return;
        }
    }
    // Tick until every viewer has been sent a frame: all are registered.
    std::vector<bool> seen(viewers.size(), false);
    // A completed Join is not yet taken as a registration. Each attempt runs one tick and then
    // looks, without waiting, whether the viewers still unseen have got a frame; a viewer once
    // seen stays seen and is not read again here. Ticks with fewer viewers would understate the
    // cost, so after 5 s without all of them the benchmark is skipped.
    const bool registered = win::PumpUntil(
        [&] {
            velunor::RunFrameTick(&store, datagram.data(), preview, relay.relayEndpoint(),
                                  previewControl);
            bool all = true;
            for (std::size_t i = 0; i < viewers.size(); ++i) {
                seen[i] = seen[i] || !viewers[i]->Receive(0ms).empty();
                all = all && seen[i];
            }
            return all;
        },
        5000ms);
    if (!registered) {
        state.SkipWithError("the viewers did not register");
        win::DestroyWindow(mainWindow);
        return;
    }

    // Started after the registration check, because it would otherwise take the frames that the
    // check looks for. It keeps the viewers' socket buffers from filling during the ticks. Google
    // Benchmark's CPU time is by default that of the thread running the loop, so the draining is
    // not counted in it.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop.load()) {
            for (const auto& viewer : viewers) {
                viewer->Drain();
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    for (auto _ : state) {
        velunor::RunFrameTick(&store, datagram.data(), preview, relay.relayEndpoint(),
                              previewControl);
    }
    // The thread uses `viewers` by reference, so it must have ended before the function returns
    // and destroys them.
    stop = true;
    drain.join();
    // A tick counts as one item per viewer: 1000 ticks with eight viewers are 8000 items, so the
    // rate is in frames sent a second.
    state.SetItemsProcessed(state.iterations() * velunor::MAX_CLIENTS);
    win::DestroyWindow(mainWindow);
}
BENCHMARK(BM_TickEightViewers)->Unit(benchmark::kMicrosecond);

// Each way of the packer and the memcpy of the 92160 bytes it writes,
// alternating in one run, warm and cold.
double PackSideBySide() {
    const std::vector<std::uint8_t> frame = RandomFrame();
    std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> preview(velunor::PACKED_BYTES, 0);
    const std::vector<std::uint8_t> source(kWritten, 0x5A);
    std::vector<std::uint8_t> target(kWritten, 0);
    std::printf("memcpy compared with: %s\n", benchkit::MemcpyStrategy().c_str());
    std::printf(
        "alternating with the memcpy of %d bytes; warm: median of 31 batches of 500, "
        "cold: median of 31 calls\n",
        kWritten);
    std::printf("%-8s %10s %10s %12s %12s %8s %8s\n", "way", "warm ns", "cold ns", "memcpy warm",
                "memcpy cold", "ratio", "cold");
    double best = 0;
    const struct {
        velunor::PackPath path;
        const char* name;
    } ways[] = {{velunor::PackPath::Plain, "plain"},
                {velunor::PackPath::Ssse3, "ssse3"},
                {velunor::PackPath::Avx2, "avx2"},
                {velunor::PackPath::Neon, "neon"}};
    for (const auto& way : ways) {
        // This untimed call is the test for the way: when it returns false, the way gets a line of
        // text in place of figures and is not measured.
        if (!velunor::PackFrameWith(way.path, frame.data(), datagram.data(), preview.data())) {
            std::printf("%-8s not on this processor\n", way.name);
            continue;
        }
        benchkit::SideFigures pack, copy;
        // Taking turns puts pack and copy under the same conditions, so that a change of clock
        // speed or load during the run touches both sides of the ratio.
        benchkit::Alternate(
            [&] {
                velunor::PackFrameWith(way.path, frame.data(), datagram.data(), preview.data());
            },
            [&] { std::memcpy(target.data(), source.data(), kWritten); }, pack, copy);
        // For example, 9000 ns against 3000 ns gives 3.00, the highest ratio that still meets the
        // goal printed by main.
        const double ratio = pack.warmNs / copy.warmNs;
        std::printf("%-8s %10.0f %10.0f %12.0f %12.0f %8.2f %8.2f%s\n", way.name, pack.warmNs,
                    pack.coldNs, copy.warmNs, copy.coldNs, ratio, pack.coldNs / copy.coldNs,
                    way.path == velunor::BestPackPath() ? "  (PackFrame's)" : "");
        // The function returns the ratio of the way that PackFrame itself takes, even when another
        // way measured faster. The result stays 0 if that way was not among those run.
        if (way.path == velunor::BestPackPath()) {
            best = ratio;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv. A filter among them governs the registered
    // benchmarks alone; the side-by-side table is made regardless.
    benchmark::Initialize(&argc, argv);
    // Declared before the benchmarks run and alive until main returns, so it spans the relay and
    // the windows that BM_TickEightViewers makes.
    qtplat::CoreEngineScope engine;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ratio = PackSideBySide();
    std::printf("pack ratio: %.2f (goal at most 3)\n", ratio);
    return 0;
}
