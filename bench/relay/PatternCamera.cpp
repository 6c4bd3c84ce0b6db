#include "bench/relay/PatternCamera.h"

#include <cstring>

#include "platform/media/Pattern.h"

namespace relaybench {

PatternCamera::PatternCamera(std::size_t maxFrames)
    : m_frame(kWidth * kHeight * 3, 0), m_drawing(kWidth * kHeight * 3, 0), m_madeAt(maxFrames) {
    m_store.m_pFrame = m_frame.data();
    m_store.m_nFrameWidth = kWidth;
    m_store.m_nFrameHeight = kHeight;
    m_store.m_nFrameStride = kWidth * 3;
    m_store.m_pFrameLock = &m_lock;
}

PatternCamera::~PatternCamera() {
    Stop();
}

void PatternCamera::Start(double framesPerSecond) {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / framesPerSecond));
    m_stop = false;
    m_thread = std::thread([this, period] { Run(period); });
}

void PatternCamera::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PatternCamera::Run(Clock::duration period) {
    auto due = Clock::now();
    for (std::uint64_t n = 0; !m_stop.load(); ++n) {
        // 320 x 240 with rows of 960 bytes: no row padding, so the drawn
        // bottom-up picture is the store's layout as it is.
        media::DrawPatternRgb24(media::Pattern::Ramp, kWidth, kHeight, n, m_drawing.data());
        {
            // The frame counts as made when it enters the store; it is
            // recorded before any tick can pack it.
            media::CAutoLock lock(&m_lock);
            if (n < m_madeAt.size()) {
                m_madeAt[n].store(Clock::now().time_since_epoch().count(),
                                  std::memory_order_relaxed);
            }
            m_made.store(n + 1, std::memory_order_release);
            std::memcpy(m_frame.data(), m_drawing.data(), m_frame.size());
        }
        due += period;
        std::this_thread::sleep_until(due);
    }
}

PatternCamera::Clock::time_point PatternCamera::MadeAt(std::uint64_t n) const {
    return Clock::time_point(Clock::duration(m_madeAt[n].load(std::memory_order_relaxed)));
}

bool PatternCamera::FindFrame(std::uint8_t low8, Clock::time_point t,
                              Clock::time_point& madeAt) const {
    const std::uint64_t made = std::min<std::uint64_t>(Made(), m_madeAt.size());
    // The newest candidate first: n = low8, low8 + 256, ... below `made`.
    if (made == 0 || low8 >= made) {
        return false;
    }
    std::uint64_t n = low8 + (made - 1 - low8) / 256 * 256;
    for (;; n -= 256) {
        const auto at = MadeAt(n);
        if (at <= t) {
            madeAt = at;
            return true;
        }
        if (n < 256) {
            return false;
        }
    }
}

}  // namespace relaybench
