// Ticks against a frame store that another thread keeps rewriting under its
// lock, as the capture streaming thread does: every packed picture is one
// whole frame, never a mixture of two, and a store replaced by one of
// another size is skipped.
//
// The writer takes the lock again the moment it lets it go, so which of its
// frames a tick meets is the scheduler's choice: on a busy machine ticks
// went 10 s without meeting one of the small frames, which the writer
// holds for a moment only. So now and then the writer leaves a frame in
// place until two more ticks have run (the second of them began after the
// frame was put there, so it met it): each outcome is seen however the
// threads are scheduled, and the rest of the time ticks and writes race.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/FrameStore.h"
#include "net/Protocol.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/media/CritSec.h"

namespace {

TEST(TornFrames, EveryTickPacksOneWholeFrame) {
    // 201 is a value the writer never uses, so ticks that run before the
    // writer's first frame pack a whole frame too (never all zero, which
    // marks a skipped tick).
    std::vector<std::uint8_t> full(320 * 240 * 3, 201);
    std::vector<std::uint8_t> small(160 * 120 * 3, 0xEE);
    media::CCritSec lock;
    velunor::FrameStore store{full.data(), 320, 240, 960, &lock};
    velunor::CPreviewBitmap preview;
    ASSERT_TRUE(preview.Create(nullptr, 128, 120, 24));
    std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);

    // The writer fills whole frames with one byte value each, and now and
    // then puts a frame of another size in place, as a format change does.
    std::atomic<bool> stop{false};
    std::atomic<int> ticksDone{0};
    const auto holdForTwoTicks = [&] {
        const int until = ticksDone.load() + 2;
        while (!stop.load() && ticksDone.load() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    std::thread writer([&] {
        for (std::uint8_t value = 1; !stop.load(); value = value == 200 ? 1 : value + 1) {
            {
                media::CAutoLock hold(&lock);
                if (value % 50 < 5) {
                    store.m_pFrame = small.data();
                    store.m_nFrameWidth = 160;
                    store.m_nFrameHeight = 120;
                } else {
                    store.m_pFrame = full.data();
                    store.m_nFrameWidth = 320;
                    store.m_nFrameHeight = 240;
                    std::memset(full.data(), value, full.size());
                }
            }
            // Four small frames and one whole one in each round of 200.
            if (value % 50 == 2 || value == 30) {
                holdForTwoTicks();
            }
        }
    });

    int whole = 0, skipped = 0;
    std::vector<std::uint8_t> before(46080);
    // At least 400 ticks, and on until both outcomes were seen (the deadline
    // only keeps a broken writer from hanging the test).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int tick = 0; tick < 400 || ((whole == 0 || skipped == 0) &&
                                      std::chrono::steady_clock::now() < deadline);
         ++tick) {
        std::fill(datagram.begin(), datagram.begin() + 46080, 0);
        std::copy(preview.m_pBits, preview.m_pBits + 46080, before.begin());
        velunor::RunFrameTick(&store, datagram.data(), preview, nullptr, nullptr);
        ticksDone.fetch_add(1);
        const std::uint8_t first = datagram[0];
        const auto all = [](const std::uint8_t* p, std::uint8_t value) {
            return std::all_of(p, p + 46080, [value](std::uint8_t b) { return b == value; });
        };
        if (first == 0 && all(datagram.data(), 0)) {
            // Skipped: the frame of another size was in place.
            ASSERT_TRUE(std::equal(before.begin(), before.end(), preview.m_pBits))
                << "tick " << tick << " changed the preview without packing";
            ++skipped;
            continue;
        }
        ASSERT_TRUE(all(datagram.data(), first) && all(preview.m_pBits, first))
            << "tick " << tick << " mixed two frames";
        ASSERT_NE(first, 0xEE) << "tick " << tick << " packed the frame of another size";
        ++whole;
    }
    stop = true;
    writer.join();
    EXPECT_GT(whole, 0);
    EXPECT_GT(skipped, 0);
}

}  // namespace
