// The frame tick's work in pieces whose instructions an outside counter can
// count: callgrind on x86-64, qemu's execution log on arm64 (bench/count/run).
// Each run sets up the same relay (the test kit's relay host with its
// preview window, eight loopback viewers registered, two ramp pictures),
// then calls velunor_count_begin(), runs N of one piece, and calls
// velunor_count_end(); the counter counts what ran between the two marks.
//
//   count_tick PIECE WAY N
//     PIECE  pack        PackFrameWith(WAY) of a new picture into the
//                        datagram and the preview (the windowed program's)
//            pack-alone  the same into the datagram alone (the headless
//                        relay's: it has no preview)
//            send        the endpoint's Send of the 49152-byte datagram to
//                        the eight viewers (the user-space part: the layer,
//                        the C library's sendto up to the system call)
//            tick        the windowed program's frame tick on a new picture
//                        (lock, pack with the preview, send, paint, the
//                        endpoint's next turn)
//            relay-tick  the headless relay's frame tick on a new picture (no
//                        preview and no control: lock, pack, send, next turn)
//            scale       the V4L2 camera filter's scaling of one 1280 x 720
//                        camera frame to 320 x 240 (CFrameScaler)
//     WAY    plain, ssse3, avx2, neon, or best (PackFrame's way); the ticks
//            and the send take PackFrame's way whatever is given
//     N      how many (0 counts the marks alone)
//
// Nothing is drained between the sends: a viewer's full socket drops the
// datagram in the kernel, which costs the sender's user space the same.
// Prints the piece, the way and the way PackFrame takes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/count/PollEngine.h"
#include "capture/FrameStore.h"
#include "net/Protocol.h"
#include "net/RelayEndpoint.h"
#include "output/FramePacker.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/media/CritSec.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/Pattern.h"
#include "tests/kit/LoopbackViewer.h"
#include "tests/kit/RelayHost.h"

// The marks and the window the counters look for (C names, so that qemu's
// log and callgrind's options name them as written). Out of line and not
// folded: callgrind counts velunor_count_window and what it calls (the
// marks' two returns included), qemu what runs from the first mark's first
// instruction to the second mark's.
extern "C" __attribute__((noinline)) void velunor_count_begin() {
    asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void velunor_count_end() {
    asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void velunor_count_window(void (*piece)(void*, long),
                                                               void* context, long count) {
    velunor_count_begin();
    for (long i = 0; i < count; ++i) {
        piece(context, i);
    }
    velunor_count_end();
}

namespace {

using namespace std::chrono_literals;

constexpr int kFrameBytes = 320 * 240 * 3;
// Generous: under a counter that logs every instruction the set-up runs some
// hundred times slower than on its own.
constexpr std::chrono::milliseconds kRegistrationLimit = 120s;

struct WayName {
    const char* name;
    velunor::PackPath path;
};
constexpr WayName kWays[] = {{"best", velunor::PackPath::Plain},
                             {"plain", velunor::PackPath::Plain},
                             {"ssse3", velunor::PackPath::Ssse3},
                             {"avx2", velunor::PackPath::Avx2},
                             {"neon", velunor::PackPath::Neon}};

const char* NameOf(velunor::PackPath path) {
    for (const WayName& way : std::span(kWays).subspan(1)) {
        if (way.path == path) {
            return way.name;
        }
    }
    return "?";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: count_tick pack|pack-alone|send|tick|relay-tick "
                 "best|plain|ssse3|avx2|neon N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return Usage();
    }
    const std::string piece = argv[1];
    const WayName* way = nullptr;
    for (const WayName& w : kWays) {
        way = std::strcmp(w.name, argv[2]) == 0 ? &w : way;
    }
    const long count = std::strtol(argv[3], nullptr, 10);
    const bool packs = piece == "pack" || piece == "pack-alone";
    if ((!packs && piece != "send" && piece != "tick" && piece != "relay-tick" &&
         piece != "scale") ||
        way == nullptr || count < 0) {
        return Usage();
    }
    const velunor::PackPath path =
        std::strcmp(way->name, "best") == 0 ? velunor::BestPackPath() : way->path;

    benchcount::PollEngine engine;
    win::InstallEngine(&engine);
    {
        testkit::RelayHost relay(testkit::RelayHost::Window::WithPreview);
        if (!relay.StartOnFreePort()) {
            std::fprintf(stderr, "the relay did not start\n");
            return 1;
        }
        std::vector<std::unique_ptr<testkit::LoopbackViewer>> viewers;
        for (int i = 0; i < velunor::MAX_CLIENTS; ++i) {
            viewers.push_back(std::make_unique<testkit::LoopbackViewer>());
            if (!viewers.back()->Join(relay.tcpPort())) {
                std::fprintf(stderr, "viewer %d could not join\n", i);
                return 1;
            }
        }
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
        // Pump until the relay has taken all eight registrations.
        auto registeredSlots = [&] {
            int n = 0;
            for (const velunor::CClientSlot& slot : relay.net()->m_slots) {
                n += slot.IsBusy() && slot.IsRegistered() ? 1 : 0;
            }
            return n;
        };
        if (!relay.PumpUntil([&] { return registeredSlots() == velunor::MAX_CLIENTS; },
                             kRegistrationLimit)) {
            std::fprintf(stderr, "%d of the viewers registered\n", registeredSlots());
            return 1;
        }
        for (const auto& viewer : viewers) {
            viewer->Drain();
        }

        // Two ramp pictures, taken in turn, each tick a new one.
        std::vector<std::uint8_t> pictures[2] = {std::vector<std::uint8_t>(kFrameBytes),
                                                 std::vector<std::uint8_t>(kFrameBytes)};
        for (int i = 0; i < 2; ++i) {
            media::DrawPatternRgb24(media::Pattern::Ramp, 320, 240, 1 + i, pictures[i].data());
        }
        media::CCritSec lock;
        velunor::FrameStore store{pictures[0].data(), 320, 240, 960, &lock};
        relay.UseFrameTick(&store);
        relay.RememberPictures();
        std::vector<std::uint8_t> preview(velunor::PACKED_BYTES, 0);
        std::uint8_t* const previewBits = piece == "pack" ? preview.data() : nullptr;
        // The headless relay's: never created, so neither filled nor drawn.
        velunor::CPreviewBitmap noPreview;
        velunor::FrameTickMemory memory;
        // A 1280 x 720 camera's frame (top-down, blue green red) and the
        // scaler that meets a 320 x 240 request from it.
        media::CFrameScaler scaler;
        std::vector<std::uint8_t> camera(std::size_t{1280} * 720 * 3);
        std::vector<std::uint8_t> scaled(kFrameBytes);
        if (piece == "scale") {
            for (std::size_t i = 0; i < camera.size(); ++i) {
                camera[i] = static_cast<std::uint8_t>(i * 7 + i / 3840);
            }
            scaler.Configure(1280, 720, 320, 240);
        }
        auto next = [&](long i) {
            store.m_pFrame = pictures[i % 2].data();
            store.m_nPicture = static_cast<std::uint64_t>(i + 1);
        };

        // One of the piece before the marks: the first call's one-time work
        // (the way's choice, the first paint) is not a tick's.
        bool ok = true;
        if (packs) {
            ok = velunor::PackFrameWith(path, pictures[0].data(), datagram.data(), previewBits);
        } else if (piece == "send") {
            relay.relayEndpoint()->Send(datagram.data(), velunor::FRAME_BYTES);
        } else if (piece == "tick") {
            next(0);
            relay.FrameTick(true);
        } else if (piece == "scale") {
            scaler.ScaleToBottomUp(camera.data(), 3840, scaled.data());
        } else {
            next(0);
            velunor::RunFrameTick(&store, datagram.data(), noPreview, relay.relayEndpoint(),
                                  nullptr, &memory);
        }
        if (!ok) {
            std::fprintf(stderr, "%s is not on this processor\n", way->name);
            return 3;
        }

        // The piece for call i (from 0), through a plain function pointer
        // so that the window's loop is the same for every piece.
        struct Context {
            std::function<void(long)> run;
        } context;
        if (packs) {
            context.run = [&](long i) {
                velunor::PackFrameWith(path, pictures[i % 2].data(), datagram.data(), previewBits);
            };
        } else if (piece == "send") {
            context.run = [&](long) {
                relay.relayEndpoint()->Send(datagram.data(), velunor::FRAME_BYTES);
            };
        } else if (piece == "tick") {
            context.run = [&](long i) {
                next(i + 1);
                relay.FrameTick(true);
            };
        } else if (piece == "scale") {
            context.run = [&](long) { scaler.ScaleToBottomUp(camera.data(), 3840, scaled.data()); };
        } else {
            context.run = [&](long i) {
                next(i + 1);
                velunor::RunFrameTick(&store, datagram.data(), noPreview, relay.relayEndpoint(),
                                      nullptr, &memory);
            };
        }
        velunor_count_window([](void* c, long i) { static_cast<Context*>(c)->run(i); }, &context,
                             count);

        std::printf("piece %s, way %s, PackFrame's way %s, %ld calls\n", piece.c_str(),
                    packs ? NameOf(path) : NameOf(velunor::BestPackPath()),
                    NameOf(velunor::BestPackPath()), count);
    }
    win::InstallEngine(nullptr);
    return 0;
}
