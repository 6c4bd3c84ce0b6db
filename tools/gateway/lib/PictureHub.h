#pragma once
// The newest picture, shared by every way the gateway serves it. The
// viewer's thread publishes each new picture once: it is encoded as JPEG
// there, then swapped in, and the listeners (the HTTP streams, RTSP) are
// told. The last kBacklog pictures are kept: a client that looks again a
// little late (its thread was not run for a moment) still gets the one after
// the one it had; one further behind gets the newest, so whoever is slow
// gets fewer pictures and holds nothing up.
//
// Threads: Publish() on one thread at a time (the viewer's); Latest(),
// After(), PicturesPerSecond() and published() on any thread. m_mutex guards
// the pictures kept and the arrival times; listeners are added before the
// first Publish() and called on the publishing thread, outside the lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/gateway/lib/Encoders.h"
#include "tools/gateway/lib/Picture.h"

namespace gateway {

class PictureHub {
public:
    using Clock = std::chrono::steady_clock;
    using Listener = std::function<void(const std::shared_ptr<const Picture>&)>;

    explicit PictureHub(int jpegQuality = 90);

    void AddListener(Listener listener) { m_listeners.push_back(std::move(listener)); }

    void Publish(PictureBytes rgb, Clock::time_point arrival);

    // Pictures kept for clients a little behind: about half a second at 30
    // a second, what a thread of a loaded machine may wait to run.
    static constexpr std::size_t kBacklog = 16;

    // The newest picture, or null before the first.
    std::shared_ptr<const Picture> Latest() const;
    // The picture after the one numbered `serial` when it is still kept, else
    // the newest; null when there is none newer than `serial`.
    std::shared_ptr<const Picture> After(std::uint64_t serial) const;
    // New pictures in the last second.
    double PicturesPerSecond() const;
    std::uint64_t published() const;

private:
    JpegEncoder m_encoder;  // the publishing thread's
    std::vector<Listener> m_listeners;

    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<const Picture>> m_kept;  // guarded by m_mutex: oldest first
    std::deque<Clock::time_point> m_arrivals;           // guarded by m_mutex: the last second's
    std::uint64_t m_serial = 0;                         // guarded by m_mutex
};

}  // namespace gateway
