#pragma once
// The gateway's RTSP server, on the GStreamer RTSP server library:
// rtsp://HOST:PORT/velunor, the H.264 of the gateway's one encoder
// (H264Feed: low latency, no B-frames, a key frame at least every second)
// through an appsrc into the payloader. One pipeline is shared by every
// RTSP client, whatever its URL (a query, a stream's control URL) or the
// order of its requests; it is built when the first client asks for the
// stream, and subscribes to the feed while it lives (a key frame asked
// for as it starts to play).
//
// What a client may do (RtspServer.cpp has the details):
// - with a password set, every request is authenticated, OPTIONS too;
// - a session is known only on the connection that made it: a request
//   naming another connection's session gets 454 Session Not Found;
// - at most maxClients connections at once (more are closed at once), and
//   a connection that has made no accepted request within
//   firstRequestTimeout is closed;
// - when no descriptor is left for a new connection, the listening socket
//   is left alone for a moment instead of being tried again at once.
// The libraries' own log lines go through LibraryLog (bounded).
//
// Threads: the server runs on a thread of its own (a GLib main loop on its
// own context); the library serves its clients on threads of its own pool;
// the feed's units come on the encoder's output thread; Start() and Stop()
// on the owner's. What the library's callbacks reach (the appsrc and the
// subscription of each live pipeline, the counts) is one Shared object,
// kept alive by every callback that may still come, its mutex guarding the
// pipelines.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/H264Feed.h"
#include "tools/gateway/lib/RtspCounters.h"
#include "tools/gateway/lib/TlsFiles.h"

namespace gateway {

inline constexpr const char* kRtspPath = "/velunor";

struct RtspOptions {
    in_addr address{};
    std::uint16_t port = 8554;
    std::optional<Credentials> credentials;
    std::optional<TlsPem> tls;  // rtsps:// when set
    int maxClients = 64;        // connections served at once
    std::chrono::milliseconds firstRequestTimeout{5000};
    RtspCounters* counters = nullptr;  // the figures for /metrics, when given; outlives the server
    H264Feed* feed = nullptr;          // the stream; started, and outlives the server
};

class RtspServer {
public:
    explicit RtspServer(RtspOptions options);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    bool Start(std::string& error);
    void Stop();  // idempotent

    // A renewed certificate for the connections that come after (with tls
    // set); false, with the reason in `error`, when it cannot be used.
    bool UseCertificate(const TlsPem& pem, std::string& error);

    std::uint16_t port() const { return m_port; }
    int clients() const;  // on any thread

    struct Impl;
    struct Shared;

private:
    RtspOptions m_options;
    std::unique_ptr<Impl> m_impl;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    // Made with the server, so that clients() may be read on any thread
    // before Start() and after Stop().
    const std::shared_ptr<Shared> m_shared;
};

}  // namespace gateway
