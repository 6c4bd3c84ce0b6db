#pragma once
// The gateway: one viewer of the relay (the viewer library: slot,
// registration, reconnection, waiting for a free slot) whose every new
// picture goes, encoded once as JPEG, to the web server and, encoded once
// as H.264 (H264Feed) while anyone takes it, to the RTSP server's clients.
//
// Threads: Start() and Stop() on the owner's thread. The viewer runs on its
// ClientThread and publishes there; the servers run on threads of their
// own. StatsJson() and MetricsText() on any thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/gateway/lib/H264Feed.h"
#include "tools/gateway/lib/HttpServer.h"
#include "tools/gateway/lib/PictureHub.h"
#include "tools/gateway/lib/Publisher.h"
#include "tools/gateway/lib/RtspCounters.h"
#include "tools/gateway/lib/RtspServer.h"
#include "tools/gateway/lib/WhepSessions.h"
#include "tools/viewer/lib/ClientThread.h"

namespace gateway {

struct GatewayConfig {
    viewer::ClientOptions relay;  // host and port of the relay, and the viewer's timings
    HttpOptions http;
    std::optional<RtspOptions> rtsp;
    std::optional<WebRtcOptions> webrtc;  // WHEP at /whep when set
    int jpegQuality = 90;
    // HTTPS, and RTSPS with RTSP, when set; in place of http.tls and rtsp->tls.
    std::optional<TlsPem> tls;
    // Media servers to push H.264 to, and where their lines go (standard
    // error, "velunor-gateway: LINE", unless given).
    std::vector<PublishUrl> publish;
    Publisher::Log publishLog;
};

class Gateway {
public:
    explicit Gateway(GatewayConfig config);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Starts the servers, then the viewer; false with the reason in `error`
    // (a port that cannot be had, a relay host that cannot be resolved).
    bool Start(std::string& error);
    // The viewer first (nothing more is published), then the servers. Idempotent.
    void Stop();

    // A renewed certificate (with tls set): both servers give it to the
    // connections they accept from now on; open ones keep theirs. False,
    // with the reason in `error`, when it cannot be used: the one in use
    // stays. The owner's thread.
    bool UseCertificate(const TlsPem& pem, std::string& error);
    // The certificate new HTTPS connections get; null without TLS.
    std::shared_ptr<const TlsIdentity> certificate() const;

    PictureHub& hub() { return m_hub; }
    HttpServer& http() { return m_http; }
    RtspServer* rtsp() { return m_rtsp.get(); }
    WhepSessions* whep() { return m_whep.get(); }
    const std::vector<std::unique_ptr<Publisher>>& publishers() const { return m_publishers; }
    H264Feed& feed() { return m_feed; }
    viewer::ClientSnapshot viewer() const { return m_client.Snapshot(); }
    std::string relayText() const;

    // The body of /stats.json: the viewer's figures and the gateway's clients
    // ("viewers": the MJPEG streams and RTSP clients open now).
    std::string StatsJson() const;
    // The body of /metrics (the Prometheus text format): the relay's link,
    // pictures received and encoded, clients by kind, bytes sent, refusals.
    std::string MetricsText() const;

    // Frames count as arriving while the newest is younger than this: a
    // relay that stops sending (stopped, or its link cut without a word) is
    // not "receiving".
    static constexpr auto kFramesFresh = std::chrono::milliseconds(1000);

private:
    // The viewer's snapshot with the phase as the gateway tells it:
    // "receiving" only while frames arrive, and then no error left from
    // before.
    struct ViewerState {
        viewer::ClientSnapshot snapshot;
        std::string phase;
        bool receiving = false;
    };
    ViewerState Viewer() const;
    bool FramesFresh() const;
    // Whether any path takes the feed's H.264.
    bool UsesH264() const {
        return m_rtsp != nullptr || m_whep != nullptr || !m_publishers.empty();
    }

    GatewayConfig m_config;
    PictureHub m_hub;
    H264Feed m_feed;                       // before its subscribers: it outlives them
    std::unique_ptr<WhepSessions> m_whep;  // made before the web server, which reaches it
    HttpServer m_http;
    std::unique_ptr<RtspServer> m_rtsp;
    std::vector<std::unique_ptr<Publisher>> m_publishers;
    RtspCounters m_rtspCounters;
    viewer::ClientThread m_client;
    // When the newest frame arrived (steady clock, ns since its epoch; 0:
    // none yet). Written on the viewer's thread.
    std::atomic<std::int64_t> m_lastFrame{0};
    bool m_started = false;
};

}  // namespace gateway
