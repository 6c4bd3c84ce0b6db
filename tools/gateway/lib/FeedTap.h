#pragma once
// One live pipeline's end of the H.264 feed: its appsrc (for H.264 byte
// stream, one access unit a buffer, time stamps ours: do-timestamp off),
// into which the feed's units go while it plays, from a key frame on, each
// stamped with its picture's time in this pipeline (the unit's clock time
// less the pipeline's base time; both pipelines run on the system clock).
// The RTSP server's media and each publisher have one.
//
// Threads: OnUnit() runs on the feed's output thread only (it is the
// subscriber's sink); made and destroyed on any.

#include <cstdint>
#include <memory>

#include "tools/gateway/lib/H264Feed.h"

typedef struct _GstElement GstElement;

namespace gateway {

class FeedTap {
public:
    // Takes a reference to `src` (one the caller had).
    FeedTap(GstElement* src, H264Feed* feed) : m_src(src), m_feed(feed) {}
    ~FeedTap();
    FeedTap(const FeedTap&) = delete;
    FeedTap& operator=(const FeedTap&) = delete;

    // The unit, wrapped (not copied) in a buffer, when the pipeline plays
    // (a live source's time stamps exist only then) and has room. A unit
    // left out leaves the decoder without its reference: the deltas after
    // it wait for a key frame, asked of the feed at once.
    void OnUnit(const std::shared_ptr<const H264Feed::AccessUnit>& unit);

    // A subscription of the feed that hands this tap every unit.
    static H264Feed::Subscription Subscribe(H264Feed& feed, std::shared_ptr<FeedTap> tap);

private:
    void Missed();

    GstElement* const m_src;
    H264Feed* const m_feed;
    bool m_waitingForKey = false;  // the output thread's
    bool m_asked = false;          // the output thread's: a key frame asked for since
    std::int64_t m_lastPts = -1;   // the output thread's: the last unit's time (ns)
};

}  // namespace gateway
