// A camera that misbehaves while the relay streams it: it stops delivering,
// delivers short samples, changes its format in the middle of the stream
// (320 x 240 to 640 x 480 and back), or disappears as an unplugged camera
// does. Whatever it does: no crash, the tick sends nothing while the store
// is not 320 x 240 and carries on when it is again, and deleting the capture
// graph (what closing the main window does) returns promptly, in the middle
// of the fault.
//
// The virtual camera's ramp puts the frame number in every pixel's blue
// byte, which is byte 2 of a frame datagram: the datagrams tell which frame
// they carry.

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "capture/CaptureGraph.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/media/VirtualCamera.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/support/RampCamera.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

// Aborts the process, saying what hung, unless cancelled in time: a hang
// fails at once with its name instead of at the test's time limit.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread([this, limit, what] {
              std::unique_lock<std::mutex> hold(m_lock);
              if (!m_done.wait_for(hold, limit, [this] { return m_cancelled; })) {
                  std::fprintf(stderr, "hung: %s\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_cancelled = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_cancelled = false;
    std::thread m_thread;
};

enum class Fault { Stall, ShortSamples, FormatChange, Disappear };

struct FaultCase {
    const char* name;
    Fault fault;
};

// Shown by name in test listings.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class CameraFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(camera.ComReady());

        ASSERT_TRUE(relay.Start(0));
        ASSERT_TRUE(viewer.Open(relay.tcpPort()));
        ASSERT_TRUE(relay.PumpUntil([&] { return viewer.Poll() && viewer.HelloSlot(); }, 2s));
        ASSERT_TRUE(udp.Open(kHostA, 4 << 20));
        udp.Register(relay.udpPort(), *viewer.HelloSlot());
        ASSERT_TRUE(relay.PumpUntil([&] { return relay.RegisteredSlots() == 1; }, 2s));

        graph = std::make_unique<CCaptureGraph>();
        ASSERT_TRUE(graph->Start(320, 240, 0, 1));
        relay.SetTickAction([this] {
            RunFrameTick(graph ? &graph->m_frame : nullptr, datagram.data(), preview,
                         &relay.endpoint(), nullptr);
        });
        relay.StartTicks();
    }

    void TearDown() override {
        relay.StopTicks();
        graph.reset();
    }

    // The frame numbers of the datagrams that arrive while the loop runs
    // for `duration`, in order.
    std::vector<int> Collect(std::chrono::milliseconds duration) {
        std::vector<int> frames;
        std::vector<std::uint8_t> payload;
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            relay.PumpFor(2ms);
            while (udp.DrainOne(&payload) >= 0) {
                if (payload.size() == static_cast<std::size_t>(FRAME_BYTES)) {
                    frames.push_back(payload[2]);
                }
            }
        }
        return frames;
    }
    void Discard() {
        std::vector<std::uint8_t> payload;
        while (udp.DrainOne(&payload) >= 0) {
        }
    }
    // Frames flow: the datagrams carry at least `distinct` different frames.
    bool Flowing(std::chrono::milliseconds within, std::size_t distinct = 3) {
        std::set<int> seen;
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end && seen.size() < distinct) {
            for (int f : Collect(20ms)) {
                seen.insert(f);
            }
        }
        return seen.size() >= distinct;
    }
    bool StoreIs(std::int32_t width, std::int32_t height) {
        media::CAutoLock lock(graph->m_frame.m_pFrameLock);
        return graph->m_frame.m_pFrame && graph->m_frame.m_nFrameWidth == width &&
               graph->m_frame.m_nFrameHeight == height;
    }
    // While the camera delivers nothing new, every tick sends the same frame.
    void ExpectFrozen(const char* fault) {
        relay.PumpFor(60ms);  // what was on its way has landed
        Discard();
        const std::vector<int> frames = Collect(300ms);
        ASSERT_FALSE(frames.empty()) << "the ticks stopped sending: " << fault;
        EXPECT_EQ(std::set<int>(frames.begin(), frames.end()).size(), 1u)
            << "the store changed: " << fault;
    }
    void ExpectPromptDeletion() {
        relay.StopTicks();
        Watchdog watchdog(10s, "deleting the capture graph");
        const auto start = std::chrono::steady_clock::now();
        graph.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }

    testsupport::RampCamera camera{100};
    RelayHost relay;
    TcpViewer viewer;
    UdpViewer udp;
    std::unique_ptr<CCaptureGraph> graph;
    CPreviewBitmap preview;  // never created: the tick then leaves it alone
    std::vector<std::uint8_t> datagram = std::vector<std::uint8_t>(FRAME_BYTES, 0);
};

TEST_P(CameraFaults, RelayCarriesOnAndTheGraphGoesPromptly) {
    ASSERT_TRUE(Flowing(3s)) << "no frames before the fault";
    switch (GetParam().fault) {
        case Fault::Stall:
        case Fault::ShortSamples: {
            // A fault that can be switched off: the frame freezes, then moves on.
            const auto toggle = GetParam().fault == Fault::Stall
                                    ? &media::VirtualCamera::SetStalled
                                    : &media::VirtualCamera::SetShortSamples;
            ((*camera).*toggle)(true);
            ExpectFrozen(GetParam().name);
            ((*camera).*toggle)(false);
            EXPECT_TRUE(Flowing(3s)) << "no fresh frames after " << GetParam().name;
            ((*camera).*toggle)(true);  // and deleted in the middle of it
            break;
        }
        case Fault::FormatChange: {
            ASSERT_TRUE(camera->ChangeFormat(640, 480));
            ASSERT_TRUE(relay.PumpUntil([&] { return StoreIs(640, 480); }, 3s));
            Discard();
            const std::vector<int> during = Collect(300ms);
            EXPECT_TRUE(during.empty()) << during.size() << " frames sent from a 640 x 480 store";
            ASSERT_TRUE(camera->ChangeFormat(320, 240));
            ASSERT_TRUE(relay.PumpUntil([&] { return StoreIs(320, 240); }, 3s));
            EXPECT_TRUE(Flowing(3s)) << "no frames after the format came back";
            ASSERT_TRUE(camera->ChangeFormat(640, 480));  // and deleted in mid-change
            break;
        }
        case Fault::Disappear:
            camera->Disappear();
            ExpectFrozen("gone");
            break;
    }
    ExpectPromptDeletion();
    // The relay itself is unharmed: the viewer keeps its slot.
    EXPECT_EQ(relay.RegisteredSlots(), 1);
    EXPECT_TRUE(viewer.Poll());
}

const FaultCase kFaults[] = {
    {"Stall", Fault::Stall},
    {"ShortSamples", Fault::ShortSamples},
    {"FormatChange", Fault::FormatChange},
    {"Disappear", Fault::Disappear},
};

std::string FaultName(const ::testing::TestParamInfo<FaultCase>& c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, CameraFaults, ::testing::ValuesIn(kFaults), FaultName);

}  // namespace
}  // namespace velunor::faults
