#pragma once
// The gateway's RTSP server, on the GStreamer RTSP server library:
// rtsp://HOST:PORT/velunor, H.264 at low latency (no B-frames, a key frame
// at least every second), fed with each new picture through an appsrc.
// One pipeline is shared by every RTSP client; it is built when the first
// client asks for the stream.
//
// Threads: the server runs on a thread of its own (a GLib main loop on its
// own context); OnPicture() runs on the publishing thread; Start() and
// Stop() on the owner's. m_mutex guards the appsrc of the running
// pipeline.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/Picture.h"
#include "tools/gateway/lib/TlsFiles.h"

namespace gateway {

inline constexpr const char* kRtspPath = "/velunor";

struct RtspOptions {
    in_addr address{};
    std::uint16_t port = 8554;
    std::optional<Credentials> credentials;
    std::optional<TlsPem> tls;  // rtsps:// when set
    int framesPerSecond = 30;   // the rate the stream announces; the pictures set the real one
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
    int clients() const { return m_clients.load(); }

    void OnPicture(const std::shared_ptr<const Picture>& picture);

    struct Impl;

private:
    RtspOptions m_options;
    std::unique_ptr<Impl> m_impl;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    std::atomic<int> m_clients{0};
};

}  // namespace gateway
