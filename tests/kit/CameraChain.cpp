/*
 * Brings up the virtual camera first and the capture graph on top of it, then answers questions
 * about frames from the camera's own record. Before Start() there is neither camera nor graph, and
 * the accessors then give null, zero or false.
 */
#include "tests/kit/CameraChain.h"

#include "capture/CaptureGraph.h"
#include "platform/media/VirtualCamera.h"
#include "tests/kit/FrameRecord.h"

namespace testkit {

CameraChain::CameraChain() = default;

CameraChain::~CameraChain() {
    m_graph.reset();  // stops the streaming before the camera goes
}

bool CameraChain::Start(int framesPerSecond, media::Pattern pattern) {
    m_camera.emplace(framesPerSecond, pattern);
    m_graph = std::make_unique<velunor::CCaptureGraph>();
    // ComReady() is tested first, so without COM the graph exists but is not started, and store()
    // is still non-null.
    return m_camera->ComReady() && m_graph->Start(320, 240, 0, 1);
}

velunor::FrameStore* CameraChain::store() {
    return m_graph ? &m_graph->m_frame : nullptr;
}

bool CameraChain::FindFrame(std::uint8_t low8, Clock::time_point t,
                            Clock::time_point& madeAt) const {
    std::uint64_t found = 0;
    return m_camera && FindFrameNumber(**m_camera, low8, t, madeAt, found);
}

std::uint64_t CameraChain::FramesMade() const {
    return m_camera ? (**m_camera).FramesMade() : 0;
}

bool CameraChain::FindCapture(std::uint8_t low8, Clock::time_point t,
                              Clock::time_point& capturedAt) const {
    return m_camera && testkit::FindCapture(**m_camera, low8, t, capturedAt);
}

}  // namespace testkit
