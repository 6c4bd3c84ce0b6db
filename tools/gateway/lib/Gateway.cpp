#include "tools/gateway/lib/Gateway.h"

#include <microhttpd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace gateway {

namespace {

// A JSON string's content: quotes, backslashes and control characters escaped.
std::string JsonText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// The servers' own TLS settings from the gateway's: the web server's
// identity is loaded at Start().
GatewayConfig WithTls(GatewayConfig config) {
    if (config.webrtc && !config.webrtc->address && config.http.address.s_addr != INADDR_ANY) {
        config.webrtc->address = config.http.address;  // where the web server is, and only there
    }
    if (config.tls) {
        config.http.tls = std::make_shared<HttpsIdentity>(nullptr);
        if (config.rtsp) {
            config.rtsp->tls = config.tls;
        }
    }
    return config;
}

HttpOptions WithWhep(HttpOptions options, WhepSessions* whep) {
    options.whep = whep;
    return options;
}

}  // namespace

Gateway::Gateway(GatewayConfig config)
    : m_config(WithTls(std::move(config))),
      m_hub(m_config.jpegQuality),
      m_whep(m_config.webrtc ? std::make_unique<WhepSessions>(*m_config.webrtc, m_feed) : nullptr),
      m_http(
          m_hub, WithWhep(m_config.http, m_whep.get()), [this] { return StatsJson(); },
          [this] { return MetricsText(); }),
      m_client(m_config.relay, [this](const viewer::FrameView& frame) {
          m_lastFrame = frame.arrival.time_since_epoch().count();
          if (frame.changed) {
              m_hub.Publish(frame.picture, frame.arrival);
          }
      }) {
    if (m_config.rtsp) {
        m_config.rtsp->counters = &m_rtspCounters;
        m_config.rtsp->feed = &m_feed;
        m_rtsp = std::make_unique<RtspServer>(*m_config.rtsp);
    }
    Publisher::Log log = m_config.publishLog;
    if (!log) {
        log = [](const std::string& line) {
            const std::string text = "velunor-gateway: " + line + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);  // one write: lines never interleave
        };
    }
    for (const PublishUrl& url : m_config.publish) {
        m_publishers.push_back(std::make_unique<Publisher>(url, m_feed, log));
    }
    m_hub.AddListener([this](const std::shared_ptr<const Picture>&) { m_http.OnPicture(); });
    m_hub.AddListener(
        [this](const std::shared_ptr<const Picture>& picture) { m_feed.OnPicture(picture); });
}

Gateway::~Gateway() {
    Stop();
}

std::string Gateway::relayText() const {
    return m_config.relay.host + ":" + std::to_string(m_config.relay.port);
}

bool Gateway::Start(std::string& error) {
    if (m_config.tls) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            error = "cannot serve HTTPS: this libmicrohttpd is built without TLS";
            return false;
        }
        auto identity = TlsIdentity::Load(*m_config.tls, error);
        if (!identity) {
            return false;
        }
        m_config.http.tls->Use(std::move(identity));
    }
    // The feed's thread, for whoever takes H.264; its encoder runs only
    // while someone does. A missing element is told now, with its package
    // (RTSP's when its server starts).
    for (const auto& publisher : m_publishers) {
        if (!Publisher::CheckElements(publisher->url(), error)) {
            return false;
        }
    }
    if (UsesH264() && !m_feed.Start(error)) {
        return false;
    }
    if (!m_http.Start(error)) {
        m_feed.Stop();
        return false;
    }
    if (m_rtsp && !m_rtsp->Start(error)) {
        m_http.Stop();
        m_feed.Stop();
        return false;
    }
    // WebRTC last, so that a missing element RTSP needs too is told as
    // RTSP's (asked for by name); until it runs, an offer is answered 503.
    if (m_whep && !m_whep->Start(error)) {
        if (m_rtsp) {
            m_rtsp->Stop();
        }
        m_http.Stop();
        m_feed.Stop();
        return false;
    }
    for (const auto& publisher : m_publishers) {
        if (!publisher->Start(error)) {
            Stop();
            return false;
        }
    }
    if (!m_client.Start()) {
        error = m_client.Snapshot().error;
        Stop();
        return false;
    }
    m_started = true;
    return true;
}

void Gateway::Stop() {
    m_client.Stop();
    for (const auto& publisher : m_publishers) {
        publisher->Stop();
    }
    if (m_rtsp) {
        m_rtsp->Stop();
    }
    m_http.Stop();
    if (m_whep) {
        m_whep->Stop();  // after the web server: no offer comes in any more
    }
    m_feed.Stop();  // after its subscribers
    m_started = false;
}

bool Gateway::UseCertificate(const TlsPem& pem, std::string& error) {
    if (!m_config.http.tls) {
        error = "the gateway serves no TLS";
        return false;
    }
    auto identity = TlsIdentity::Load(pem, error);
    if (!identity) {
        return false;
    }
    if (m_rtsp && !m_rtsp->UseCertificate(pem, error)) {
        return false;
    }
    m_config.http.tls->Use(std::move(identity));
    return true;
}

std::shared_ptr<const TlsIdentity> Gateway::certificate() const {
    return m_config.http.tls ? m_config.http.tls->current() : nullptr;
}

bool Gateway::FramesFresh() const {
    const auto last = m_lastFrame.load();
    return last != 0 && std::chrono::steady_clock::now().time_since_epoch().count() - last <
                            std::chrono::nanoseconds(kFramesFresh).count();
}

Gateway::ViewerState Gateway::Viewer() const {
    ViewerState state{m_client.Snapshot(), "", false};
    state.phase = viewer::PhaseText(state.snapshot.phase);
    if (state.snapshot.phase == viewer::Phase::Receiving) {
        // Frames came, so what failed before is over; none for a while and
        // the link is quiet: not receiving.
        state.receiving = FramesFresh();
        if (state.receiving) {
            state.snapshot.error.clear();
        } else {
            state.phase = "no frames from the relay";
        }
    }
    return state;
}

std::string Gateway::StatsJson() const {
    const ViewerState state = Viewer();
    const viewer::ClientSnapshot& v = state.snapshot;
    const HttpCounts http = m_http.counts();
    const int rtspClients = m_rtsp ? m_rtsp->clients() : 0;
    const WhepCounts webrtc = m_whep ? m_whep->counts() : WhepCounts{};
    char numbers[896];
    std::snprintf(numbers, sizeof numbers,
                  "\"frames\":%" PRIu64 ",\"pictures\":%" PRIu64 ",\"bytes\":%" PRIu64
                  ",\"ignored\":%" PRIu64 ",\"foreign\":%" PRIu64 ",\"registrations\":%" PRIu64
                  ",\"connections\":%" PRIu64 ",\"picturesPerSecond\":%.1f,\"published\":%" PRIu64
                  ",\"viewers\":%d,\"http\":{\"clients\":%d,\"streams\":%d,\"maxClients\":%d,"
                  "\"partsSent\":%" PRIu64 ",\"partsSkipped\":%" PRIu64 ",\"refused\":%" PRIu64
                  "},\"rtsp\":{\"enabled\":%s,\"clients\":%d},\"webrtc\":{\"enabled\":%s,"
                  "\"sessions\":%d,\"opened\":%" PRIu64 ",\"lost\":%" PRIu64 "}",
                  v.stats.frames, v.stats.pictures, v.stats.bytes, v.stats.ignored, v.stats.foreign,
                  v.stats.registrations, v.stats.connections, m_hub.PicturesPerSecond(),
                  m_hub.published(), http.streams + rtspClients + webrtc.sessions, http.clients,
                  http.streams, m_config.http.maxClients, http.partsSent, http.partsSkipped,
                  http.refused, m_rtsp ? "true" : "false", rtspClients, m_whep ? "true" : "false",
                  webrtc.sessions, webrtc.opened, webrtc.lost);
    const std::string slot = v.slot < 0 ? "null" : std::to_string(v.slot);
    return "{\"relay\":\"" + JsonText(relayText()) + "\",\"phase\":\"" + JsonText(state.phase) +
           "\",\"slot\":" + slot + ",\"error\":\"" + JsonText(v.error) + "\"," + numbers + "}\n";
}

}  // namespace gateway
