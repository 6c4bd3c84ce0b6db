// The road of a frame, end to end: the virtual camera's ramp pattern
// (picture pixel (x, y) of frame n: red x, green y, blue n, all mod 256)
// through the capture graph into the frame store, ticks every 6 ms from a
// window timer, datagrams to a registered viewer on loopback, and the
// preview on the control.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "capture/CaptureGraph.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"
#include "platform/win/Window.h"
#include "platform/win/internal/WindowObject.h"
#include "tests/kit/LoopbackViewer.h"
#include "tests/kit/RampCamera.h"
#include "tests/kit/RelayHost.h"

namespace {

using namespace std::chrono_literals;

// A main window as the program has it, reduced to the tick: the test kit's
// relay host with the preview control, its timer running the program's frame
// tick, every other message offered to the endpoint.
class RampEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(camera.ComReady()); }
    void TearDown() override {
        window.reset();  // the timer and the endpoint, then the window
        graph.reset();
    }

    const win::Surface& Shown() const { return win::FindWindowObject(window->control())->surface; }

    testkit::RampCamera camera{60};
    std::unique_ptr<velunor::CCaptureGraph> graph;
    std::unique_ptr<testkit::RelayHost> window =
        std::make_unique<testkit::RelayHost>(testkit::RelayHost::Window::WithPreview);
};

bool AllZero(const std::vector<std::uint8_t>& d) {
    return std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; });
}

// Checks one datagram against the ramp; its blue value, or -1 when the
// datagram is not a ramp frame.
int RampBlue(const std::vector<std::uint8_t>& d) {
    if (d.size() != std::size_t{49152}) {
        ADD_FAILURE() << "a datagram of " << d.size() << " bytes";
        return -1;
    }
    const int blue = d[2];
    for (int k = 0; k < 120; ++k) {
        for (int m = 0; m < 128; ++m) {
            const std::uint8_t* p = &d[384 * k + 3 * m];
            if (p[0] != ((32 + 2 * m) & 0xFF) || p[1] != 2 * k || p[2] != blue) {
                ADD_FAILURE() << "packed pixel " << m << "," << k << " is " << int{p[0]} << " "
                              << int{p[1]} << " " << int{p[2]};
                return -1;
            }
        }
    }
    for (int i = 46080; i < 49152; ++i) {
        if (d[i] != 0) {
            ADD_FAILURE() << "tail byte " << i << " is " << int{d[i]};
            return -1;
        }
    }
    return blue;
}

TEST_F(RampEndToEnd, ViewerAndPreviewShowTheMovingRamp) {
    ASSERT_TRUE(window->preview().m_pBits != nullptr);
    ASSERT_TRUE(window->StartOnFreePort());
    graph = std::make_unique<velunor::CCaptureGraph>();
    ASSERT_TRUE(graph->Start(320, 240, 0, 1));
    window->UseFrameTick(&graph->m_frame);
    testkit::LoopbackViewer viewer;
    ASSERT_TRUE(viewer.Join(window->tcpPort()));
    window->StartTicks();

    // Until the viewer has seen four different frames of the camera, and a
    // frame sent again by a tick between two of the camera's (a loaded
    // machine may give the first few ticks a new frame each).
    std::set<int> blues;
    std::vector<int> order;
    std::vector<std::uint8_t> last;
    int datagrams = 0;
    bool bad = false;
    const bool seen = win::PumpUntil(
        [&] {
            for (std::vector<std::uint8_t> d = viewer.Receive(0ms); !d.empty();
                 d = viewer.Receive(0ms)) {
                if (blues.empty() && d.size() == std::size_t{49152} && AllZero(d)) {
                    continue;  // the store's zeros, before the first sample
                }
                const int blue = RampBlue(d);
                bad = bad || blue < 0;
                ++datagrams;
                if (blue >= 0 && blues.insert(blue).second) {
                    order.push_back(blue);
                }
            }
            return bad || (blues.size() >= 4 && datagrams > static_cast<int>(blues.size()));
        },
        20000ms);
    ASSERT_FALSE(bad);
    ASSERT_TRUE(seen) << "blues seen: " << blues.size() << " in " << datagrams << " datagrams";
    // The blue value advances as the camera's frames do: forward, by one
    // frame at a time unless a slow run let the renderer drop some.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const int step = (order[i] - order[i - 1]) & 0xFF;
        EXPECT_GE(step, 1) << "after " << order[i - 1];
        EXPECT_LE(step, 16) << "after " << order[i - 1];
    }
    // Frames repeat between camera frames: more datagrams than frames.
    EXPECT_GT(datagrams, static_cast<int>(blues.size()));

    // Stop the ticks; the last datagram that arrived is the last tick's, and
    // the control shows that same picture, upright.
    window->StopTicks();
    for (std::vector<std::uint8_t> d = viewer.Receive(0ms); !d.empty(); d = viewer.Receive(0ms)) {
        last = std::move(d);
    }
    if (last.empty()) {
        // Every datagram was taken in the loop: tick once more by hand.
        window->FrameTick();
        last = viewer.Receive(2000ms);
    }
    ASSERT_GE(RampBlue(last), 0);
    const win::Surface& shown = Shown();
    for (int k = 0; k < 120; ++k) {
        for (int m = 0; m < 128; ++m) {
            const std::uint8_t* p = &last[384 * k + 3 * m];
            const std::uint32_t rgb =
                (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            ASSERT_EQ(shown.Pixel(m, k), rgb) << "preview pixel " << m << "," << k;
        }
    }
}

}  // namespace
