#pragma once
// What velunor-relay counts for its metrics: the endpoint's counters, the
// frame ticks and the camera's state, and the page they make.
//
// Ownership: the service owns one, which outlives its endpoint and its
// metrics listener. Threads: written on the main thread (relaxed atomics:
// no lock, no wait on the tick), read from any thread (the listener's).

#include <atomic>
#include <cstdint>
#include <string>

#include "net/RelayCounters.h"

namespace velunor {

enum class CameraState : int {
    Waiting,  // no camera taken yet: viewers get black
    Ok,       // the camera delivers
    Lost,     // the camera went away: viewers get black until it is back
};

struct RelayMetrics {
    RelayCounters net;
    std::atomic<std::uint64_t> ticks{0};      // frame ticks run
    std::atomic<std::uint64_t> ticksLate{0};  // ticks that came 1.5 periods or more after the last
    std::atomic<int> camera{static_cast<int>(CameraState::Waiting)};

    void SetCamera(CameraState state) {
        camera.store(static_cast<int>(state), std::memory_order_relaxed);
    }
};

// The page of GET /metrics, in the Prometheus text format (net/metrics/MetricsText.h).
std::string RenderRelayMetrics(const RelayMetrics& metrics);

}  // namespace velunor
