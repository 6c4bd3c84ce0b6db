// The gateway's /metrics: its figures in the Prometheus text format.
#include "net/metrics/MetricsText.h"
#include "tools/gateway/lib/Gateway.h"
#include "tools/viewer/lib/Wire.h"

namespace gateway {

// Builds the whole text afresh on each call, from the viewer's state, the HTTP server's counts,
// the hub, the feed and the RTSP counters. These are read one after another with no lock over them
// all, so figures from different sources may belong to slightly different moments.
std::string Gateway::MetricsText() const {
    using metrics::Type;
    // v refers into this local object, so the relay's figures below all come from the one call.
    const ViewerState state = Viewer();
    const viewer::ClientSnapshot& v = state.snapshot;
    const HttpCounts http = m_http.counts();
    // Relaxed is enough: each counter is a figure on its own, and no other data is read on the
    // strength of it.
    const auto load = [](const std::atomic<std::uint64_t>& counter) {
        return counter.load(std::memory_order_relaxed);
    };
    metrics::MetricsText out;

    out.Gauge("velunor_gateway_relay_up", "1 while frames arrive from the relay, else 0.",
              state.receiving ? 1 : 0);
    // In the text format a family's samples follow its own header lines, so each Sample() has to
    // stay under the Family() call it goes with.
    out.Family("velunor_gateway_relay_phase", Type::Gauge,
               "The link to the relay: 1 for the phase it is in, 0 for the others.");
    // The list is written out by hand: a phase missing from it would leave every sample at 0 while
    // the link is in it. While frames are being received, the Receiving sample is 1 and the other
    // six are 0.
    for (const viewer::Phase phase :
         {viewer::Phase::Connecting, viewer::Phase::AwaitingHello, viewer::Phase::WaitingForSlot,
          viewer::Phase::Registering, viewer::Phase::Receiving, viewer::Phase::Retrying,
          viewer::Phase::Failed}) {
        out.Sample(v.phase == phase ? 1 : 0, {{"phase", viewer::PhaseText(phase)}});
    }
    out.Gauge("velunor_gateway_relay_slot", "The relay's slot the gateway has, or -1 for none.",
              v.slot);
    // The relay's slots are the protocol's; known once the relay has said
    // hello (a slot was given).
    if (v.slot >= 0) {
        out.Gauge("velunor_gateway_relay_slots", "The relay's slots for viewers.",
                  viewer::kMaxSlots);
    }
    out.Counter("velunor_gateway_relay_connections_total", "TCP connections opened to the relay.",
                v.stats.connections);
    out.Counter("velunor_gateway_frames_received_total", "Frames received from the relay.",
                v.stats.frames);
    out.Counter("velunor_gateway_pictures_received_total",
                "Frames received whose picture differs from the one before.", v.stats.pictures);
    out.Family("velunor_gateway_pictures_encoded_total", Type::Counter,
               "Pictures encoded, by codec: each new picture once as JPEG, and once as H.264 "
               "while anyone takes H.264 (RTSP clients, publishers).");
    out.Sample(m_hub.published(), {{"codec", "jpeg"}});
    // Counts pushes into the encoder, repeats of a still scene included, so with a subscriber it
    // rises even while no new picture comes.
    out.Sample(m_feed.encoded(), {{"codec", "h264"}});

    out.Family("velunor_gateway_clients", Type::Gauge, "Clients watching now, by kind.");
    out.Sample(http.streams, {{"kind", "mjpeg"}});
    // Without an RTSP server the sample is still written, as 0, so the series does not vanish.
    out.Sample(m_rtsp ? m_rtsp->clients() : 0, {{"kind", "rtsp"}});
    out.Sample(0, {{"kind", "webrtc"}});
    out.Gauge("velunor_gateway_http_requests",
              "HTTP requests being served now (what the cap counts).", http.clients);
    out.Gauge("velunor_gateway_http_connections",
              "HTTP connections open now, with a request or not.", http.connections);
    out.Gauge("velunor_gateway_http_max_clients", "The cap on HTTP clients.",
              m_config.http.maxClients);

    // RTSP's bytes are the library's to send (RTP over UDP or interleaved
    // on the connection), and are not counted.
    out.Family("velunor_gateway_bytes_sent_total", Type::Counter,
               "Bytes of HTTP bodies and stream parts sent to clients.");
    out.Sample(http.bytesSent, {{"protocol", "http"}});
    out.Family("velunor_gateway_stream_parts_total", Type::Counter,
               "MJPEG pictures: sent whole, or skipped for a client too slow for them.");
    out.Sample(http.partsSent, {{"outcome", "sent"}});
    out.Sample(http.partsSkipped, {{"outcome", "skipped"}});

    out.Family("velunor_gateway_refused_total", Type::Counter,
               "Requests and connections refused: for the cap on clients, for want of the "
               "password, slowed after wrong ones, or closed without a whole request in time.");
    out.Sample(http.refused, {{"protocol", "http"}, {"reason", "cap"}});
    out.Sample(http.refusedAuth, {{"protocol", "http"}, {"reason", "auth"}});
    out.Sample(http.slowed, {{"protocol", "http"}, {"reason", "slowed"}});
    out.Sample(http.unrequested, {{"protocol", "http"}, {"reason", "deadline"}});
    // These counters are the gateway's own and not m_rtsp's, so they are read without asking
    // whether there is a server.
    out.Sample(load(m_rtspCounters.refusedCap), {{"protocol", "rtsp"}, {"reason", "cap"}});
    out.Sample(load(m_rtspCounters.refusedAuth), {{"protocol", "rtsp"}, {"reason", "auth"}});
    return out.text();
}

}  // namespace gateway
