#include "tools/gateway/lib/LibraryLog.h"

#include <cstdio>
#include <cstdlib>

// GLib's and GStreamer's macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <gst/gst.h>

namespace gateway {

namespace {

constexpr std::size_t kMaxText = 200;

LineLimiter& Limiter() {
    static LineLimiter limiter;
    return limiter;
}

// One write for the whole text, so that lines of two threads never interleave.
void Write(const std::string& text) {
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

void Show(std::string_view library, std::string_view text) {
    Write(Limiter().Offer(LibraryLine(library, text), LineLimiter::Clock::now()));
}

void GstLine(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint,
             GObject*, GstDebugMessage* message, gpointer) {
    if (level > gst_debug_category_get_threshold(category)) {
        return;
    }
    const gchar* text = gst_debug_message_get(message);
    Show("gstreamer", std::string(gst_debug_level_get_name(level)) + " " +
                          gst_debug_category_get_name(category) + ": " +
                          (text != nullptr ? text : ""));
}

bool Shown(GLogLevelFlags level) {
    return (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0;
}

void GlibLine(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    // GStreamer's RTSP library warns about what it cannot parse in a
    // client's request: the client's affair, told in its answer.
    const bool clients = domain != nullptr && g_str_has_prefix(domain, "GStreamer-RTSP") &&
                         (level & G_LOG_LEVEL_WARNING) != 0;
    if (!Shown(level) || clients) {
        return;
    }
    const std::string text = message != nullptr ? message : "";
    if ((level & G_LOG_LEVEL_ERROR) != 0) {
        Write(LibraryLine(domain != nullptr ? domain : "glib", text));  // the last line
        return;
    }
    Show(domain != nullptr ? domain : "glib", text);
}

GLogWriterOutput GlibWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (fields[i].length < 0 && g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) {
            domain = static_cast<const char*>(fields[i].value);
        } else if (fields[i].length < 0 && g_strcmp0(fields[i].key, "MESSAGE") == 0) {
            message = static_cast<const char*>(fields[i].value);
        }
    }
    GlibLine(domain, level, message, nullptr);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string LibraryLine(std::string_view library, std::string_view text) {
    std::string line = "velunor-gateway: ";
    line.append(library.substr(0, 32));
    line += ": ";
    for (std::size_t i = 0; i < text.size() && i < kMaxText; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        line += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    while (!line.empty() && line.back() == '?') {  // the message's own newline
        line.pop_back();
    }
    if (text.size() > kMaxText) {
        line += "...";
    }
    line += '\n';
    return line;
}

std::string LineLimiter::Offer(std::string_view line, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (!m_lines.Take(now)) {
        ++m_heldBack;
        return Summary(now, false);
    }
    std::string out = Summary(now, false);
    out.append(line);
    return out;
}

std::string LineLimiter::Poll(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    return Summary(now, false);
}

std::string LineLimiter::Summary(Clock::time_point now, bool force) {
    if (m_heldBack == 0 ||
        (!force && m_lastSummary != Clock::time_point{} && now - m_lastSummary < kSummaryPeriod)) {
        return {};
    }
    std::string out =
        "velunor-gateway: library lines held back: " + std::to_string(m_heldBack) + "\n";
    m_heldBack = 0;
    m_lastSummary = now;
    return out;
}

void StartGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] {
        // GLib's handlers first: GStreamer's registry warns through them
        // while gst_init loads the plugins (a plugin that cannot load, a
        // scanner that cannot run), and those lines are bounded too.
        g_log_set_default_handler(&GlibLine, nullptr);
        g_log_set_writer_func(&GlibWriter, nullptr, nullptr);
        gst_init(nullptr, nullptr);
        // The functions themselves, not GStreamer's macros of the same names
        // (which compare a function pointer with a void pointer): null
        // names its default log function.
        (gst_debug_remove_log_function)(nullptr);
        (gst_debug_add_log_function)(&GstLine, nullptr, nullptr);
        if (std::getenv("GST_DEBUG") == nullptr) {
            // The RTSP server's client-side errors (a refused password, a
            // bad request) are the client's affair: its answer says them.
            // The RTMP and SRT elements' errors end a publisher's
            // connection, which its own line tells (with their reason).
            gst_debug_set_threshold_from_string(
                "*:ERROR,rtspclient:NONE,rtspauth:NONE,rtspsession*:NONE,rtmp*:NONE,srt*:NONE",
                TRUE);
        }
    });
}

void ShowLibraryLine(std::string_view library, std::string_view text) {
    Show(library, text);
}

void PollLibraryLogs() {
    Write(Limiter().Poll(LineLimiter::Clock::now()));
}

}  // namespace gateway

#pragma GCC diagnostic pop
