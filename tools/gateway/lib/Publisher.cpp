#include "tools/gateway/lib/Publisher.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tools/gateway/lib/FeedTap.h"

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/gst.h>

namespace gateway {

namespace {

// How often the publisher's thread looks at the bus and at Stop().
constexpr auto kLook = std::chrono::milliseconds(100);
// Units the sink must have taken, without an error, to count as connected.
constexpr int kConnectedUnits = 2;

constexpr const char* kSource =
    "appsrc name=src is-live=true format=time "
    "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! ";

std::string LaunchLine(PublishUrl::Kind kind) {
    if (kind == PublishUrl::Kind::Rtmp) {
        return std::string(kSource) +
               "video/x-h264,stream-format=avc,alignment=au ! flvmux streamable=true ! "
               "rtmp2sink name=sink sync=false";
    }
    // The SRT library's own reconnection is off: the back-off is ours, and
    // so are the lines that tell it.
    return std::string(kSource) +
           "video/x-h264,stream-format=byte-stream,alignment=au ! mpegtsmux ! "
           "srtsink name=sink sync=false auto-reconnect=false";
}

// The secrets of the URL out of a library's text: the URL itself, and its
// user and password, as masked.
std::string Scrubbed(std::string text, const PublishUrl& url) {
    const auto replace = [&](const std::string& what, const std::string& with) {
        if (what.empty()) {
            return;
        }
        for (auto at = text.find(what); at != std::string::npos;
             at = text.find(what, at + with.size())) {
            text.replace(at, what.size(), with);
        }
    };
    replace(url.url, url.masked);
    const auto scheme = url.url.find("://");
    const auto at = url.url.find('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
        const std::string userinfo = url.url.substr(scheme + 3, at - scheme - 3);
        replace(userinfo, "***");
        if (const auto colon = userinfo.find(':'); colon != std::string::npos) {
            replace(userinfo.substr(colon + 1), "***");
        }
    }
    if (const auto pass = url.url.find("passphrase="); pass != std::string::npos) {
        const auto begin = pass + 11;
        replace(url.url.substr(begin, url.url.find_first_of("&#", begin) - begin), "***");
    }
    // One line.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// Counts the buffers and buffer lists that reach the sink (a pad probe's
// data): a muxer's headers come alone, its stream in lists.
struct SinkCount {
    std::atomic<int> buffers{0};
};

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    ++static_cast<SinkCount*>(data)->buffers;
    return GST_PAD_PROBE_OK;
}

// srtsink sends the stream's headers (from its caps) when it connects and
// drops every buffer flagged as a header after that; the parser flags each
// key frame so (its SPS and PPS are headers), and the muxer keeps the flag:
// every key frame was dropped. The flag goes here, before the sink (the
// muxer's own headers are then sent again too, which MPEG-TS allows).
gboolean Unflag(GstBuffer** buffer, guint, gpointer) {
    if (GST_BUFFER_FLAG_IS_SET(*buffer, GST_BUFFER_FLAG_HEADER)) {
        *buffer = gst_buffer_make_writable(*buffer);
        GST_BUFFER_FLAG_UNSET(*buffer, GST_BUFFER_FLAG_HEADER);
    }
    return TRUE;
}

GstPadProbeReturn ClearHeaderFlag(GstPad*, GstPadProbeInfo* info, gpointer) {
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        Unflag(&buffer, 0, nullptr);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        gst_buffer_list_foreach(list, &Unflag, nullptr);
        GST_PAD_PROBE_INFO_DATA(info) = list;
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

Publisher::Publisher(PublishUrl url, H264Feed& feed, Log log)
    : m_url(std::move(url)), m_feed(feed), m_log(std::move(log)) {}

Publisher::~Publisher() {
    Stop();
}

bool Publisher::CheckElements(const PublishUrl& url, std::string& error) {
    if (!H264Feed::CheckElements("cannot publish to " + url.masked, error)) {
        return false;
    }
    const bool rtmp = url.kind == PublishUrl::Kind::Rtmp;
    const std::pair<const char*, const char*> elements[] = {
        {"appsrc", "gstreamer1.0-plugins-base"},
        {"h264parse", "gstreamer1.0-plugins-bad"},
        {rtmp ? "flvmux" : "mpegtsmux",
         rtmp ? "gstreamer1.0-plugins-good" : "gstreamer1.0-plugins-bad"},
        {rtmp ? "rtmp2sink" : "srtsink", "gstreamer1.0-plugins-bad"},
    };
    for (const auto& [element, package] : elements) {
        if (GstElementFactory* factory = gst_element_factory_find(element)) {
            gst_object_unref(factory);
        } else {
            error = "cannot publish to " + url.masked + ": the GStreamer element " + element +
                    " is missing (package " + package + ")";
            return false;
        }
    }
    return true;
}

bool Publisher::Start(std::string& error) {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        error = "cannot start the publisher's thread for " + m_url.masked + ": " + e.what();
        return false;
    }
    return true;
}

void Publisher::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool Publisher::Rest(std::chrono::seconds delay) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, delay, [this] { return m_stopping; });
}

void Publisher::Run() {
    const std::string prefix = "publishing to " + m_url.masked + ": ";
    auto delay = kFirstRetry;
    for (;;) {
        const std::string reason = Connect();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                break;
            }
        }
        const bool was = m_connected.exchange(false);
        if (was) {
            delay = kFirstRetry;
        }
        m_log(prefix + (was ? "lost (" : "cannot connect (") + reason + "); retrying in " +
              std::to_string(delay.count()) + " s");
        if (!Rest(delay)) {
            break;
        }
        delay = std::min(delay * 2, std::chrono::seconds(kLastRetry));
    }
    m_connected = false;
}

std::string Publisher::Connect() {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(LaunchLine(m_url.kind).c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        std::string reason = error != nullptr ? error->message : "no pipeline";
        g_clear_error(&error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        Rest(kFirstRetry);
        return reason;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, m_url.kind == PublishUrl::Kind::Rtmp ? "location" : "uri", m_url.url.c_str(),
                 nullptr);
    SinkCount count;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    const auto buffers =
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    if (m_url.kind == PublishUrl::Kind::Srt) {
        gst_pad_add_probe(pad, buffers, &ClearHeaderFlag, nullptr, nullptr);
    }
    gst_pad_add_probe(pad, buffers, &CountBuffer, &count, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);

    // The feed's units from a key frame on, while this pipeline lives.
    H264Feed::Subscription subscription =
        FeedTap::Subscribe(m_feed, std::make_shared<FeedTap>(src, &m_feed));
    std::string reason;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        reason = "the pipeline did not start";
    }
    for (;;) {
        if (GstMessage* message = gst_bus_timed_pop_filtered(
                bus, static_cast<GstClockTime>(std::chrono::nanoseconds(kLook).count()),
                static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* failure = nullptr;
                gst_message_parse_error(message, &failure, nullptr);
                reason = failure != nullptr ? failure->message : "error";
                g_clear_error(&failure);
            } else {
                reason = "the stream ended";
            }
            gst_message_unref(message);
        }
        if (!reason.empty()) {
            break;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                break;
            }
        }
        if (!m_connected && count.buffers.load() >= kConnectedUnits) {
            m_connected = true;
            ++m_connections;
            m_log("publishing to " + m_url.masked + ": connected");
        }
    }
    subscription.Reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return Scrubbed(reason, m_url);
}

}  // namespace gateway

#pragma GCC diagnostic pop
