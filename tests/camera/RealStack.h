#pragma once
// The fixture of the real-stack tests: the program's capture graph (real
// device enumerator, V4L2 filter, libv4l2) over the test camera, which each
// test plugs itself. The program runs only under the test camera (see
// main/UnderTheTestCamera.cpp); where it cannot, ctest shows the tests
// skipped, with the launcher's reason in their output.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "capture/CaptureGraph.h"
#include "platform/com/Runtime.h"
#include "platform/media/SystemClasses.h"
#include "tests/camera/FakeCamera.h"

namespace fakecamtest {

using namespace std::chrono_literals;

// A YUYV camera's picture after libv4l2's conversion: at most this far from
// the picture sent in any channel, and this far on average (see
// RealStackTest.cpp), over the rows above the band.
inline constexpr int kYuyvLargest = 28;
inline constexpr double kYuyvMean = 6.0;
inline constexpr int kGradientRows = fakecam::kBandTop - 8;

class RealStack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UnderTheTestCamera()) << "not run under velunor-fakecam";
        ASSERT_TRUE(Command("reset"));
        ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
        m_com = true;
        media::RegisterSystemClasses();
    }
    void TearDown() override {
        DeleteGraphPromptly();
        if (m_com) {
            com::CoUninitialize();
        }
        if (UnderTheTestCamera()) {
            Command("reset");
        }
    }

    bool StartGraph() {
        m_graph = std::make_unique<velunor::CCaptureGraph>();
        return m_graph->Start(320, 240, 0, 1);
    }
    // Closing the main window deletes the graph: it must not hang.
    void DeleteGraphPromptly() {
        if (!m_graph) {
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        m_graph.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "deleting the graph hung";
    }
    velunor::FrameStore& Store() { return m_graph->m_frame; }

    // Whether camera `number` has no open file within the limit. The kernel
    // tells a FUSE file system of the last close after close() returned, so
    // a closed camera's count may lag a moment.
    static bool ClosedWithin(unsigned number, std::chrono::milliseconds limit = 2000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Field(StatusOf(number), "opens") != "0") {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    bool m_com = false;
    std::unique_ptr<velunor::CCaptureGraph> m_graph;
};

}  // namespace fakecamtest
