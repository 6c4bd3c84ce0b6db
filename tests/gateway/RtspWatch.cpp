/*
 * Plays an RTSP stream through a GStreamer pipeline and keeps what a test compares: picture count,
 * size, first and last time stamps, and the last picture's bytes. The constructor builds the
 * pipeline and sets it playing; GStreamer's own threads then receive and decode, and pictures
 * queue in the appsink. Nothing reaches the members until the caller runs Poll, which takes errors
 * from the bus and empties that queue without waiting. The queue holds eight pictures and drops
 * none, so a caller that stops polling holds up the stream.
 */
#include "tests/gateway/RtspWatch.h"

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace gatewaytest {

// Each pointer is a reference held until the destructor; all three stay null when the pipeline
// could not be parsed.
struct RtspWatch::Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstBus* bus = nullptr;
};

RtspWatch::RtspWatch(const std::string& url, const std::string& userPassword,
                     const std::string& caFile)
    : m_pipeline(std::make_unique<Pipeline>()) {
    gst_init(nullptr, nullptr);
    // The decoder is named, not chosen by decodebin: which plugins the
    // machine has must not change which libraries this process loads (one
    // of them keeps memory from its constructor that the leak check sees).
    const std::string line =
        "rtspsrc name=src latency=0 protocols=tcp ! rtph264depay ! avdec_h264 ! videoconvert ! "
        "video/x-raw,format=RGB ! appsink name=sink sync=false max-buffers=8";
    GError* error = nullptr;
    m_pipeline->pipeline = gst_parse_launch(line.c_str(), &error);
    if (m_pipeline->pipeline == nullptr) {
        m_failed = true;
        m_error = error != nullptr ? error->message : "no pipeline";
        g_clear_error(&error);
        return;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(m_pipeline->pipeline), "src");
    g_object_set(src, "location", url.c_str(), nullptr);
    if (!userPassword.empty()) {
        // Split at the first colon, so a password may hold colons itself: "watcher:a:b" gives user
        // "watcher" and password "a:b".
        const auto colon = userPassword.find(':');
        g_object_set(src, "user-id", userPassword.substr(0, colon).c_str(), "user-pw",
                     userPassword.substr(colon + 1).c_str(), nullptr);
    }
    if (!caFile.empty()) {
        GTlsDatabase* database = g_tls_file_database_new(caFile.c_str(), &error);
        if (database == nullptr) {
            m_failed = true;
            m_error = error != nullptr ? error->message : "no CA";
            g_clear_error(&error);
        } else {
            g_object_set(src, "tls-database", database, "tls-validation-flags",
                         G_TLS_CERTIFICATE_VALIDATE_ALL, nullptr);
            // The source took its own reference when the property was set.
            g_object_unref(database);
        }
    }
    gst_object_unref(src);
    m_pipeline->sink = gst_bin_get_by_name(GST_BIN(m_pipeline->pipeline), "sink");
    m_pipeline->bus = gst_element_get_bus(m_pipeline->pipeline);
    // Comes after the source's properties, which the connection needs from its start. Later
    // failures, a refused login among them, arrive as bus errors for Poll.
    gst_element_set_state(m_pipeline->pipeline, GST_STATE_PLAYING);
}

RtspWatch::~RtspWatch() {
    if (m_pipeline->pipeline != nullptr) {
        // Stops the streaming threads first; an element must be in the NULL state before its last
        // reference goes.
        gst_element_set_state(m_pipeline->pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline->bus);
        gst_object_unref(m_pipeline->sink);
        gst_object_unref(m_pipeline->pipeline);
    }
}

int RtspWatch::Poll() {
    if (m_pipeline->pipeline == nullptr) {
        return m_samples;
    }
    if (GstMessage* message = gst_bus_pop_filtered(m_pipeline->bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        m_failed = true;
        m_error = error != nullptr ? error->message : "error";
        g_clear_error(&error);
        gst_message_unref(message);
    }
    // A timeout of 0 returns null at once when nothing is queued.
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_pipeline->sink), 0)) {
        if (m_samples++ == 0) {
            const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gst_structure_get_int(caps, "width", &m_width);
            gst_structure_get_int(caps, "height", &m_height);
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (GST_BUFFER_PTS_IS_VALID(buffer)) {
            // Nanoseconds to seconds, cast before dividing to keep the fraction: 1500000000
            // becomes 1.5.
            m_lastPts = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
            if (m_firstPts < 0) {
                m_firstPts = m_lastPts;
            }
        }
        // Copied by GStreamer itself: the decoder's thread handed the
        // buffer over through GLib's own locks, which ThreadSanitizer cannot
        // see, and it leaves the library's accesses out.
        m_last.resize(gst_buffer_get_size(buffer));
        // Shrinks to the bytes really copied; a full 128 x 120 RGB picture is 46080.
        m_last.resize(gst_buffer_extract(buffer, 0, m_last.data(), m_last.size()));
        gst_sample_unref(sample);
    }
    return m_samples;
}

}  // namespace gatewaytest

#pragma GCC diagnostic pop
