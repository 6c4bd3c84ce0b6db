#pragma once
// The capture side as the main window builds it, on the virtual test
// camera: COM on this thread, the camera registered with the ramp pattern
// (frame n: picture pixel (x, y) has red = x, green = y, blue = n mod 256),
// or the pattern Start() is given, as the only device, and the capture graph started at 320 x 240,
// format code 0, device index 1. The camera records when it made each frame.
//
// Threads: made, used and destroyed on the main thread; the camera's
// streaming thread fills the frame store under its lock. FindFrame() may be
// called from any thread (the camera's record has its own lock).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tests/kit/RampCamera.h"

namespace velunor {
class CCaptureGraph;
struct FrameStore;
}  // namespace velunor

namespace testkit {

class CameraChain {
public:
    using Clock = std::chrono::steady_clock;

    CameraChain();
    ~CameraChain();
    CameraChain(const CameraChain&) = delete;
    CameraChain& operator=(const CameraChain&) = delete;

    // Registers the camera (the ramp unless another pattern is given),
    // builds and runs the graph; false when it cannot.
    bool Start(int framesPerSecond = 30, media::Pattern pattern = media::Pattern::Ramp);
    velunor::FrameStore* store();

    // When the newest frame whose number is `low8` mod 256 and that was made
    // at or before `t` was made; false when the camera has no such record.
    bool FindFrame(std::uint8_t low8, Clock::time_point t, Clock::time_point& madeAt) const;
    // Frames the camera has made in this run (0 without a camera). Any thread.
    std::uint64_t FramesMade() const;
    // The same frame's capture moment (the time its time stamp names, before
    // it was drawn); false as for FindFrame.
    bool FindCapture(std::uint8_t low8, Clock::time_point t, Clock::time_point& capturedAt) const;

private:
    std::optional<RampCamera> m_camera;
    std::unique_ptr<velunor::CCaptureGraph> m_graph;  // goes before the camera
};

}  // namespace testkit
