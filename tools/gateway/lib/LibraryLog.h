#pragma once
// The libraries' own log lines (GStreamer's, GLib's) on the gateway's
// stderr, bounded: a request a client makes can make the libraries warn,
// and so without a bound any client could fill the journal.
//
// What is shown: GStreamer's errors but those of the RTSP server's
// handling of a client's requests, which the client's answer tells, and
// those of the RTMP and SRT elements, which a publisher's own line tells
// (or whatever GST_DEBUG asks for, when it is set); GLib's criticals and
// warnings but the RTSP library's warnings about what it cannot parse in a
// request (the client's affair too), and its fatal errors, which end the
// process. Each is one line, "velunor-gateway: <library>: <text>",
// its control characters replaced and its length bounded. The lines come
// in a burst of kLineBurst, then one a second on average; the rest are
// counted, and "velunor-gateway: library lines held back: <count>" says how
// many, at most once every 10 s.
//
// Threads: the libraries log from any of their threads; the limiter has a
// lock of its own.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/LineBucket.h"

namespace gateway {

class LineLimiter {
public:
    using Clock = velunor::LineBucket::Clock;
    static constexpr int kLineBurst = 16;
    static constexpr std::chrono::seconds kLineRefill{1};
    static constexpr std::chrono::seconds kSummaryPeriod{10};

    // What to write now for a line that comes at `now`: the summary of
    // lines held back when one is due, then the line itself unless it is
    // held back. Each ends in a newline; empty when nothing is to be written.
    std::string Offer(std::string_view line, Clock::time_point now);
    // The summary alone when one is due (called from a timer).
    std::string Poll(Clock::time_point now);

private:
    std::string Summary(Clock::time_point now, bool force);

    std::mutex m_mutex;
    velunor::LineBucket m_lines{kLineBurst, kLineRefill};  // guarded by m_mutex
    std::uint64_t m_heldBack = 0;                          // guarded by m_mutex
    Clock::time_point m_lastSummary{};                     // guarded by m_mutex
};

// Initialises GStreamer with its and GLib's log output sent through one
// process-wide limiter to stderr, from before the plugins load. Once per
// process; later calls do nothing. In place of gst_init() everywhere.
void StartGStreamer();
// Writes the held-back summary when one is due.
void PollLibraryLogs();
// One line of the gateway's own about a library's work ("H.264 encoder",
// a bus's error), through the same limiter.
void ShowLibraryLine(std::string_view library, std::string_view text);

// The line for a library's message: "velunor-gateway: <library>: <text>",
// control characters as '?', at most about 200 bytes, with its newline.
std::string LibraryLine(std::string_view library, std::string_view text);

}  // namespace gateway
