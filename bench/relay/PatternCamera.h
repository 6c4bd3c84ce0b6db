#pragma once
// A stand-in for the capture path in the relay benchmark: a thread that
// makes the ramp test picture (frame n: red = x, green = y, blue = n mod 256
// at picture pixel (x, y)) at 30 frames a second on an absolute schedule
// and copies each into a frame store under the store's lock, as the grabber
// renderer does, recording when each frame was made.
//
// Threads: Start() and Stop() on the owner's thread; the camera thread
// writes the frame store under m_lock and the creation times with release
// stores. MadeAt() may be read from any thread for frames below Made().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "capture/FrameStore.h"
#include "platform/media/CritSec.h"

namespace relaybench {

class PatternCamera {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // Room for the creation times of `maxFrames` frames; frames after that
    // are still made but not recorded.
    explicit PatternCamera(std::size_t maxFrames);
    ~PatternCamera();
    PatternCamera(const PatternCamera&) = delete;
    PatternCamera& operator=(const PatternCamera&) = delete;

    void Start(double framesPerSecond = 30.0);
    void Stop();

    velunor::FrameStore* store() { return &m_store; }
    // The number of frames made so far.
    std::uint64_t Made() const { return m_made.load(std::memory_order_acquire); }
    // When frame n entered the frame store (n < Made() and n < maxFrames).
    Clock::time_point MadeAt(std::uint64_t n) const;
    // The time of the newest frame whose number is `low8` mod 256 and that
    // was made at or before `t`; false when there is none.
    bool FindFrame(std::uint8_t low8, Clock::time_point t, Clock::time_point& madeAt) const;

  private:
    void Run(Clock::duration period);

    media::CCritSec m_lock;
    std::vector<std::uint8_t> m_frame;    // the store's pixels, under m_lock
    velunor::FrameStore m_store;          // points at m_frame and m_lock
    std::vector<std::uint8_t> m_drawing;  // the camera thread's own
    std::vector<std::atomic<Clock::rep>> m_madeAt;
    std::atomic<std::uint64_t> m_made{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace relaybench
