#include "tools/gateway/lib/FeedTap.h"

#include <algorithm>

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace gateway {

namespace {

// About a second of the stream: more waiting means the pipeline is stuck.
constexpr guint64 kBacklogBytes = 512 * 1024;

using Held = std::shared_ptr<const H264Feed::AccessUnit>;

}  // namespace

FeedTap::~FeedTap() {
    gst_object_unref(m_src);
}

void FeedTap::OnUnit(const std::shared_ptr<const H264Feed::AccessUnit>& unit) {
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_src, &state, nullptr, 0);
    const bool room = gst_app_src_get_current_level_bytes(GST_APP_SRC(m_src)) < kBacklogBytes;
    if (state != GST_STATE_PLAYING || !room || (m_waitingForKey && !unit->key)) {
        Missed();
        return;
    }
    // Its picture's time in this pipeline, never before the one before (a
    // unit whose picture came before this pipeline started is at its start).
    const auto base = static_cast<GstClockTimeDiff>(gst_element_get_base_time(m_src));
    const GstClockTimeDiff pts =
        std::max<GstClockTimeDiff>({unit->pts.count() - base, m_lastPts + 1, 0});
    m_lastPts = pts;
    m_waitingForKey = false;
    m_asked = false;
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(unit->bytes.data()), unit->bytes.size(),
        0, unit->bytes.size(), new Held(unit),
        [](gpointer data) { delete static_cast<Held*>(data); });
    if (!unit->key) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(pts);
    GST_BUFFER_DTS(buffer) = static_cast<GstClockTime>(pts);  // no B-frames: in order
    gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer);      // takes the buffer
}

void FeedTap::Missed() {
    m_waitingForKey = true;
    if (!m_asked) {
        m_asked = true;
        m_feed->RequestKeyFrame();
    }
}

H264Feed::Subscription FeedTap::Subscribe(H264Feed& feed, std::shared_ptr<FeedTap> tap) {
    return feed.Subscribe([tap = std::move(tap)](std::shared_ptr<const H264Feed::AccessUnit> unit) {
        tap->OnUnit(unit);
    });
}

}  // namespace gateway

#pragma GCC diagnostic pop
