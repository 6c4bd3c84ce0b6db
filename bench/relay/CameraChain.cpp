/*
 * Runs a capture graph on a virtual camera that draws the ramp, and finds when the frame behind a
 * received picture was made. The constructor sets up COM and turns real cameras off, Start
 * registers the camera before it builds the graph, and the destructor takes these down in reverse.
 * FindFrame recovers a full frame number from its low eight bits with the camera's own record.
 */
#include "bench/relay/CameraChain.h"

#include "capture/CaptureGraph.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"

namespace relaybench {

CameraChain::CameraChain() {
    m_com = com::CoInitialize() >= 0;
    media::RegisterSystemClasses();
    media::SetRealCamerasEnabled(false);  // the test camera is the first device
}

CameraChain::~CameraChain() {
    m_graph.reset();  // stops the streaming before the camera goes
    media::UnregisterVirtualCameras();
    media::SetRealCamerasEnabled(true);
    if (m_com) {
        com::CoUninitialize();
    }
}

bool CameraChain::Start(int framesPerSecond) {
    media::VirtualCameraOptions options;
    options.pattern = media::Pattern::Ramp;
    options.fps = framesPerSecond;
    m_camera = media::RegisterVirtualCamera(options);
    m_graph = std::make_unique<velunor::CCaptureGraph>();
    return m_com && m_graph->Start(320, 240, 0, 1);
}

velunor::FrameStore* CameraChain::store() {
    return m_graph ? &m_graph->m_frame : nullptr;
}

bool CameraChain::FindFrame(std::uint8_t low8, Clock::time_point t,
                            Clock::time_point& madeAt) const {
    if (!m_camera) {
        return false;
    }
    const std::uint64_t made = m_camera->FramesMade();
    // Frame numbers run from 0 to made - 1. With made = 700 and low8 = 10 the search starts at 10
    // + 689 / 256 * 256 = 522, then tries 266 and 10.
    if (made == 0 || low8 >= made) {
        return false;
    }
    // Candidates newest first: low8 + 256 j below `made`, within the record.
    for (std::uint64_t n = low8 + (made - 1 - low8) / 256 * 256;; n -= 256) {
        const auto at = m_camera->FrameCreatedAt(n);
        if (!at) {
            return false;  // older than the camera keeps
        }
        if (*at <= t) {
            madeAt = *at;
            return true;
        }
        // n is unsigned, so the search stops before the subtraction would wrap.
        if (n < 256) {
            return false;
        }
    }
}

}  // namespace relaybench
