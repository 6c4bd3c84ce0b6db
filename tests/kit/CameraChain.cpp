#include "tests/kit/CameraChain.h"

#include "capture/CaptureGraph.h"
#include "platform/media/VirtualCamera.h"

namespace testkit {

CameraChain::CameraChain() = default;

CameraChain::~CameraChain() {
    m_graph.reset();  // stops the streaming before the camera goes
}

bool CameraChain::Start(int framesPerSecond) {
    m_camera.emplace(framesPerSecond);
    m_graph = std::make_unique<velunor::CCaptureGraph>();
    return m_camera->ComReady() && m_graph->Start(320, 240, 0, 1);
}

velunor::FrameStore* CameraChain::store() {
    return m_graph ? &m_graph->m_frame : nullptr;
}

bool CameraChain::FindFrame(std::uint8_t low8, Clock::time_point t,
                            Clock::time_point& madeAt) const {
    std::uint64_t found = 0;
    return FindFrameNumber(low8, t, madeAt, found);
}

std::uint64_t CameraChain::FramesMade() const {
    return m_camera ? (**m_camera).FramesMade() : 0;
}

bool CameraChain::FindCapture(std::uint8_t low8, Clock::time_point t,
                              Clock::time_point& capturedAt) const {
    Clock::time_point madeAt;
    std::uint64_t n = 0;
    if (!FindFrameNumber(low8, t, madeAt, n)) {
        return false;
    }
    const auto at = (**m_camera).FrameCapturedAt(n);
    if (!at) {
        return false;
    }
    capturedAt = *at;
    return true;
}

bool CameraChain::FindFrameNumber(std::uint8_t low8, Clock::time_point t, Clock::time_point& madeAt,
                                  std::uint64_t& found) const {
    if (!m_camera) {
        return false;
    }
    const media::VirtualCamera& camera = **m_camera;
    const std::uint64_t made = camera.FramesMade();
    if (made == 0 || low8 >= made) {
        return false;
    }
    // Candidates newest first: low8 + 256 j below `made`, within the record.
    for (std::uint64_t n = low8 + (made - 1 - low8) / 256 * 256;; n -= 256) {
        const auto at = camera.FrameCreatedAt(n);
        if (!at) {
            return false;  // older than the camera keeps
        }
        if (*at <= t) {
            madeAt = *at;
            found = n;
            return true;
        }
        if (n < 256) {
            return false;
        }
    }
}

}  // namespace testkit
