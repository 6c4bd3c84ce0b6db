#pragma once
// One `--publish URL`: the gateway's H.264 pushed to a media server, a
// subscriber of the feed while it is connected or trying to be.
//   rtmp:// and rtmps://  appsrc ! h264parse ! flvmux ! rtmp2sink
//   srt://                appsrc ! h264parse ! mpegtsmux ! srtsink (caller)
// The stream starts at a key frame (the feed's rule for a new subscriber).
//
// A server that cannot be reached, or that goes, is tried again after a
// back-off: 1 s, doubling to 30 s, back to 1 s once connected. Each change
// is one line through `log`: "publishing to URL: connected", "...: lost
// (REASON); trying again in N s", "...: cannot connect (REASON); trying
// again in N s". The URL in them is masked (no user, password or
// passphrase). Connected means the sink has taken units and the server has
// not refused them: the second unit reaching the sink, with no error
// before it.
//
// Threads: Start() and Stop() on the owner's thread; the publisher's own
// thread makes, watches and ends its pipeline (the bus read there) and
// waits out the back-off; the feed's units come on its output thread
// (FeedTap); connected() on any. m_mutex guards m_stopping with m_wake.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/gateway/lib/H264Feed.h"
#include "tools/gateway/lib/PublishUrl.h"

namespace gateway {

class Publisher {
public:
    using Log = std::function<void(const std::string& line)>;  // any thread; without newline

    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLastRetry{30};

    // `feed` started, and outlives the publisher.
    Publisher(PublishUrl url, H264Feed& feed, Log log);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Whether the GStreamer elements for `url` are here; false, with one
    // line naming the missing element and its Debian package, when not.
    static bool CheckElements(const PublishUrl& url, std::string& error);

    // Starts the publisher's thread (the first connection is tried at
    // once); false with the reason in `error`.
    bool Start(std::string& error);
    void Stop();  // idempotent; the connection ends

    bool connected() const { return m_connected.load(); }
    const PublishUrl& url() const { return m_url; }
    // Connections made so far.
    std::uint64_t connections() const { return m_connections.load(); }

private:
    void Run();
    // One connection, from the pipeline's start to its end: the reason it
    // ended, or empty when Stop() ended it.
    std::string Connect();
    // Waits `delay` or until Stop(); false when stopped.
    bool Rest(std::chrono::seconds delay);

    const PublishUrl m_url;
    H264Feed& m_feed;
    const Log m_log;
    std::thread m_thread;
    std::atomic<bool> m_connected{false};
    std::atomic<std::uint64_t> m_connections{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;  // guarded by m_mutex
};

}  // namespace gateway
