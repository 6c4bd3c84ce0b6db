#pragma once
// What the RTSP server counts for the gateway's metrics. The gateway owns
// it; the RTSP server adds to it on its threads, /metrics reads it on the
// web server's: each field is atomic on its own (relaxed: figures, no
// order between them).

#include <atomic>
#include <cstdint>

namespace gateway {

struct RtspCounters {
    std::atomic<std::uint64_t> refusedCap{0};   // connections refused for the cap on clients
    std::atomic<std::uint64_t> refusedAuth{0};  // requests answered 401

    // Adds `n` to the field `which` of `counters`, when there are counters:
    //     RtspCounters::Add(options.counters, &RtspCounters::refusedAuth);
    static void Add(RtspCounters* counters, std::atomic<std::uint64_t> RtspCounters::*which,
                    std::uint64_t n = 1) {
        if (counters != nullptr) {
            (counters->*which).fetch_add(n, std::memory_order_relaxed);
        }
    }
};

}  // namespace gateway
