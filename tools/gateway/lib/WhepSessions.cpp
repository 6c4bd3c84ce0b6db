#include "tools/gateway/lib/WhepSessions.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "tools/gateway/lib/LibraryLog.h"

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace gateway {

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(250);
// What an appsrc keeps queued at most for a session whose sending lags:
// past it new access units are dropped, and the session waits for the next
// key frame.
constexpr guint64 kQueueBytes = 1 << 20;

std::int64_t Now() {
    return Clock::now().time_since_epoch().count();
}

// 128 bits from the system's generator, in hex; empty when it fails.
std::string NewId() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return "";
        }
        got += static_cast<std::size_t>(n);
    }
    std::string id;
    char hex[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

std::string LaunchLine(unsigned pt) {
    const std::string payload = std::to_string(pt);
    return "appsrc name=src is-live=true format=time do-timestamp=true leaky-type=upstream "
           "max-bytes=" +
           std::to_string(kQueueBytes) +
           " caps=video/x-h264,stream-format=byte-stream,alignment=au "
           "! rtph264pay config-interval=-1 aggregate-mode=zero-latency mtu=1200 pt=" +
           payload +
           " ! application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
           payload + " ! webrtcbin name=webrtc bundle-policy=max-bundle";
}

// The answer's text with `candidates` ("candidate:...") in its media
// section, when webrtcbin left them out, and the end of candidates.
std::string WithCandidates(std::string sdp, const std::vector<std::string>& candidates) {
    if (sdp.find("a=candidate:") == std::string::npos) {
        std::string lines;
        for (const auto& candidate : candidates) {
            lines += "a=" + candidate + "\r\n";
        }
        sdp += lines;  // one media section, the last
    }
    if (sdp.find("a=end-of-candidates") == std::string::npos) {
        sdp += "a=end-of-candidates\r\n";
    }
    return sdp;
}

}  // namespace

// The loop's context and thread.
struct WhepSessions::Loop {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GSource* look = nullptr;

    // Runs `work` on the loop's thread.
    void Post(std::function<void()> work) {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

enum class Phase { Negotiating, Answered, Connected, Ended };

struct WhepSessions::Session : std::enable_shared_from_this<Session> {
    WhepSessions* owner = nullptr;
    std::string id;
    GstElement* pipeline = nullptr;  // ours
    GstElement* webrtc = nullptr;    // ours
    GstElement* src = nullptr;       // ours; guarded by srcMutex (the feed's thread pushes)
    std::mutex srcMutex;
    std::atomic<std::int64_t> lastHeard{0};
    std::atomic<std::int64_t> lastKeyRequest{0};
    std::atomic<bool> needKey{false};  // a unit was dropped: wait for a key frame

    std::mutex mutex;
    Phase phase = Phase::Negotiating;                    // guarded by mutex
    Clock::time_point since = Clock::now();              // when the phase began; guarded
    std::optional<Clock::time_point> disconnectedSince;  // guarded by mutex
    std::function<void(WhepAnswer)> done;                // until answered; guarded
    std::vector<std::string> candidates;                 // guarded by mutex
    bool described = false;  // the local description is set; guarded by mutex
    bool gathered = false;   // ICE gathering is complete; guarded by mutex
    bool counted = false;    // among the owner's answered ones; guarded by the owner's m_mutex
    H264Feed::Subscription subscription;  // once connected; guarded by mutex

    std::shared_ptr<std::atomic<int>> alive;  // the owner's count, this one in it

    ~Session() {
        --*alive;
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);  // one never torn down (Stop())
        }
        Release();
    }

    // A key frame from the feed soon, unless one was asked for just now.
    void AskForKeyFrame() {
        const std::int64_t now = Now();
        std::int64_t last = lastKeyRequest.load();
        if (now - last < std::chrono::nanoseconds(WhepSessions::kKeyRequestInterval).count() ||
            !lastKeyRequest.compare_exchange_strong(last, now)) {
            return;
        }
        owner->m_feed.RequestKeyFrame();
    }

    // Drops the elements (the pipeline stopped first): the signal handlers,
    // which hold the session, go with webrtcbin.
    void Release() {
        GstElement* source = nullptr;
        {
            std::lock_guard lock(srcMutex);
            source = std::exchange(src, nullptr);
        }
        for (GstElement* element :
             {source, std::exchange(webrtc, nullptr), std::exchange(pipeline, nullptr)}) {
            if (element != nullptr) {
                gst_object_unref(element);
            }
        }
    }

    // The answer, once; the caller holds no lock.
    void Answer(WhepAnswer answer) {
        std::function<void(WhepAnswer)> callback;
        {
            std::lock_guard lock(mutex);
            callback = std::move(done);
            done = nullptr;
        }
        if (callback) {
            callback(std::move(answer));
        }
    }

    void Fail(const std::string& reason) {
        Answer({500, "", reason});
        owner->End(id, false);
    }

    // Answers with the local description once it is set and gathering is
    // complete (or, with `anyway`, with the candidates there are).
    void AnswerWhenReady(bool anyway) {
        std::vector<std::string> found;
        {
            std::lock_guard lock(mutex);
            if (!done || !described || (!gathered && !(anyway && !candidates.empty()))) {
                return;
            }
            found = candidates;
        }
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(webrtc, "local-description", &local, nullptr);
        if (local == nullptr) {
            return;
        }
        gchar* text = gst_sdp_message_as_text(local->sdp);
        std::string sdp = WithCandidates(text, found);
        g_free(text);
        gst_webrtc_session_description_free(local);
        {
            std::lock_guard lock(mutex);
            if (phase == Phase::Negotiating) {
                phase = Phase::Answered;
                since = Clock::now();
            }
        }
        ++owner->m_opened;
        {
            std::lock_guard lock(owner->m_mutex);
            if (owner->m_sessions.count(id) != 0) {
                counted = true;
                ++owner->m_answered;
            }
        }
        Answer({201, id, std::move(sdp)});
    }

    // The feed's access units, on the encoder's thread.
    void Push(const std::shared_ptr<const H264Feed::AccessUnit>& unit) {
        if (needKey.load()) {
            if (!unit->key) {
                return;
            }
            needKey = false;
        }
        GstElement* source = nullptr;
        {
            std::lock_guard lock(srcMutex);
            if (src == nullptr) {
                return;
            }
            source = GST_ELEMENT(gst_object_ref(src));
        }
        // The unit's bytes, shared: the buffer keeps the unit.
        using Unit = std::shared_ptr<const H264Feed::AccessUnit>;
        const std::size_t size = unit->bytes.size();
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(unit->bytes.data()), size, 0, size,
            new Unit(unit), [](gpointer data) { delete static_cast<Unit*>(data); });
        if (gst_app_src_get_current_level_bytes(GST_APP_SRC(source)) + size > kQueueBytes) {
            // This one is dropped (the queue is full): the picture is whole
            // again at a key frame.
            needKey = true;
            AskForKeyFrame();
        }
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);  // takes the buffer
        gst_object_unref(source);
    }

    // Subscribes to the feed, once connected. On the loop's thread.
    void Subscribe() {
        std::weak_ptr<Session> self = weak_from_this();
        auto joined =
            owner->m_feed.Subscribe([self](std::shared_ptr<const H264Feed::AccessUnit> unit) {
                if (auto session = self.lock()) {
                    session->Push(unit);
                }
            });
        std::lock_guard lock(mutex);
        if (phase == Phase::Connected) {
            subscription = std::move(joined);
        }
    }
};

namespace {

using SessionPtr = std::shared_ptr<WhepSessions::Session>;

SessionPtr& SessionOf(gpointer data) {
    return *static_cast<SessionPtr*>(data);
}

gpointer Hold(const SessionPtr& session) {
    return new SessionPtr(session);
}

void Drop(gpointer data) {
    delete static_cast<SessionPtr*>(data);
}

void ConnectSession(gpointer instance, const char* signal, GCallback handler,
                    const SessionPtr& session) {
    g_signal_connect_data(
        instance, signal, handler, Hold(session), [](gpointer data, GClosure*) { Drop(data); },
        GConnectFlags{});
}

GstPromise* PromiseFor(const SessionPtr& session, GstPromiseChangeFunc func) {
    return gst_promise_new_with_change_func(func, Hold(session), &Drop);
}

// The error of a promise's reply, or "" when it has none.
std::string PromiseError(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        return "interrupted";
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    GError* error = nullptr;
    if (reply != nullptr && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr)) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return text;
    }
    return "";
}

void OnLocalDescription(GstPromise* promise, gpointer data) {
    SessionPtr session = SessionOf(data);
    const std::string error = PromiseError(promise);
    gst_promise_unref(promise);
    if (!error.empty()) {
        session->Fail("cannot use the answer: " + error);
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        session->described = true;
    }
    session->AnswerWhenReady(false);
}

void OnAnswerCreated(GstPromise* promise, gpointer data) {
    SessionPtr session = SessionOf(data);
    std::string error = PromiseError(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    if (error.empty()) {
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply == nullptr ||
            !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer,
                               nullptr) ||
            answer == nullptr) {
            error = "no answer";
        }
    }
    gst_promise_unref(promise);
    if (!error.empty()) {
        session->Fail("cannot answer the offer: " + error);
        return;
    }
    g_signal_emit_by_name(session->webrtc, "set-local-description", answer,
                          PromiseFor(session, &OnLocalDescription));
    gst_webrtc_session_description_free(answer);
}

// The ICE agent of the session's transports (webrtcbin makes one a
// session, shared by its streams) asks no router for port mappings
// (UPnP, on by default in libnice): its multicast searches and the
// threads they need are no use to a LAN gateway, and would reach beyond
// the LAN. Set before gathering begins (with the local description).
void NoUpnp(GstElement* webrtc) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "agent") != nullptr) {
            GObject* agent = nullptr;
            g_object_get(element, "agent", &agent, nullptr);
            if (agent != nullptr) {
                g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

void OnRemoteDescription(GstPromise* promise, gpointer data) {
    SessionPtr session = SessionOf(data);
    const std::string error = PromiseError(promise);
    gst_promise_unref(promise);
    if (!error.empty()) {
        // The offer was SDP with video, but not one webrtcbin can take.
        session->Answer({400, "", "the offer cannot be used: " + error});
        session->owner->End(session->id, false);
        return;
    }
    NoUpnp(session->webrtc);
    g_signal_emit_by_name(session->webrtc, "create-answer", nullptr,
                          PromiseFor(session, &OnAnswerCreated));
}

void OnCandidate(GstElement*, guint, gchar* candidate, gpointer data) {
    SessionPtr& session = SessionOf(data);
    std::lock_guard lock(session->mutex);
    session->candidates.emplace_back(candidate);
}

void OnGathering(GstElement* webrtc, GParamSpec*, gpointer data) {
    SessionPtr& session = SessionOf(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
        return;
    }
    {
        std::lock_guard lock(session->mutex);
        session->gathered = true;
    }
    session->AnswerWhenReady(false);
}

GstPadProbeReturn Heard(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<WhepSessions::Session*>(data)->lastHeard = Now();
    return GST_PAD_PROBE_OK;
}

// What comes from the peer (RTCP, DTLS) passes the transports' nicesrc
// elements: each of their pads tells when the peer was last heard.
void WatchHearing(WhepSessions::Session& session) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(session.webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory != nullptr &&
            g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "nicesrc") == 0) {
            if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
                gst_pad_add_probe(pad,
                                  static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                               GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                  &Heard, &session, nullptr);
                gst_object_unref(pad);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

void OnConnection(GstElement* webrtc, GParamSpec*, gpointer data) {
    SessionPtr session = SessionOf(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    WhepSessions* owner = session->owner;
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
        bool first = false;
        {
            std::lock_guard lock(session->mutex);
            session->disconnectedSince.reset();
            if (session->phase == Phase::Answered) {
                session->phase = Phase::Connected;
                session->since = Clock::now();
                first = true;
            }
        }
        if (first) {
            session->lastHeard = Now();
            owner->Post([session] {
                WatchHearing(*session);
                session->Subscribe();
            });
        }
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED) {
        std::lock_guard lock(session->mutex);
        if (!session->disconnectedSince) {
            session->disconnectedSince = Clock::now();
        }
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
               state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
        const std::string id = session->id;
        owner->Post([owner, id] { owner->End(id, true); });
    }
}

// A key frame request from the peer comes up to the appsrc as a
// GstForceKeyUnit event: the feed is asked for one.
GstPadProbeReturn OnUpstream(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* s = event != nullptr ? gst_event_get_structure(event) : nullptr;
    if (s == nullptr || !gst_structure_has_name(s, "GstForceKeyUnit")) {
        return GST_PAD_PROBE_OK;
    }
    static_cast<WhepSessions::Session*>(data)->AskForKeyFrame();
    return GST_PAD_PROBE_DROP;  // the feed is shared: no element upstream to ask
}

// A session whose pipeline fails (on a streaming thread) ends.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        SessionPtr& session = SessionOf(data);
        WhepSessions* owner = session->owner;
        const std::string id = session->id;
        owner->Post([owner, id] { owner->End(id, true); });
    }
    gst_message_unref(message);  // dropped: the handler's to free
    return GST_BUS_DROP;         // nobody reads the bus
}

// Tears the pipeline down, on the loop's thread; the caller keeps the
// session alive until this returns.
void TearDown(const SessionPtr& session) {
    H264Feed::Subscription subscription;
    {
        std::lock_guard lock(session->mutex);
        session->phase = Phase::Ended;
        subscription = std::move(session->subscription);
    }
    subscription.Reset();  // no unit comes after this
    if (session->pipeline != nullptr) {
        gst_element_set_state(session->pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(session->pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);  // drops its hold
        gst_object_unref(bus);
    }
    session->Answer({503, "", "the session ended before it was answered"});
    session->Release();
}

}  // namespace

WhepSessions::WhepSessions(WebRtcOptions options, H264Feed& feed)
    : m_options(std::move(options)), m_feed(feed) {}

WhepSessions::~WhepSessions() {
    Stop();
}

std::string WhepSessions::Unavailable() {
    StartGStreamer();
    static constexpr std::pair<const char*, const char*> kElements[] = {
        {"appsrc", "gstreamer1.0-plugins-base"},     {"rtph264pay", "gstreamer1.0-plugins-good"},
        {"webrtcbin", "gstreamer1.0-plugins-bad"},   {"nicesrc", "gstreamer1.0-nice"},
        {"dtlssrtpenc", "gstreamer1.0-plugins-bad"}, {"srtpenc", "gstreamer1.0-plugins-bad"},
        {"rtpbin", "gstreamer1.0-plugins-good"},
    };
    for (const auto& [element, package] : kElements) {
        if (GstElementFactory* factory = gst_element_factory_find(element)) {
            gst_object_unref(factory);
        } else {
            return std::string("the GStreamer element ") + element + " is missing (package " +
                   package + ")";
        }
    }
    return {};
}

bool WhepSessions::Start(std::string& error) {
    if (const std::string why = Unavailable(); !why.empty()) {
        error = "cannot serve WebRTC: " + why;
        return false;
    }
    m_loop = std::make_unique<Loop>();
    m_loop->context = g_main_context_new();
    m_loop->loop = g_main_loop_new(m_loop->context, FALSE);
    m_loop->look = g_timeout_source_new(static_cast<guint>(kLookInterval.count()));
    g_source_set_callback(
        m_loop->look,
        [](gpointer data) -> gboolean {
            static_cast<WhepSessions*>(data)->Look();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(m_loop->look, m_loop->context);
    try {
        m_thread = std::thread([loop = m_loop->loop] { g_main_loop_run(loop); });
        m_accepting = true;  // Open() may run on other threads from here on
    } catch (const std::system_error& e) {
        error = std::string("cannot start the WebRTC sessions' thread: ") + e.what();
        Stop();
        return false;
    }
    return true;
}

void WhepSessions::Stop() {
    if (!m_loop) {
        return;
    }
    m_accepting = false;
    if (m_thread.joinable()) {
        m_loop->Post([loop = m_loop->loop] { g_main_loop_quit(loop); });
        m_thread.join();
    }
    std::map<std::string, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (const auto& [id, session] : sessions) {
        TearDown(session);
    }
    sessions.clear();
    // What was posted and not run yet (the teardown of a session ended
    // just before) runs here.
    while (g_main_context_iteration(m_loop->context, FALSE)) {
    }
    g_source_destroy(m_loop->look);
    g_source_unref(m_loop->look);
    g_main_loop_unref(m_loop->loop);
    g_main_context_unref(m_loop->context);
    m_loop.reset();
}

void WhepSessions::Open(WhepOffer offer, std::function<void(WhepAnswer)> done) {
    if (!m_accepting.load()) {
        done({503, "", "WebRTC is not running"});
        return;
    }
    auto session = std::make_shared<Session>();
    session->alive = m_alive;
    ++*m_alive;
    session->owner = this;
    session->id = NewId();
    session->done = std::move(done);
    if (session->id.empty()) {
        session->Answer({500, "", "cannot draw a session id"});
        return;
    }
    m_loop->Post([this, session, offer = std::move(offer)] {
        GError* gerror = nullptr;
        session->pipeline = gst_parse_launch(LaunchLine(offer.payloadType).c_str(), &gerror);
        if (session->pipeline == nullptr || gerror != nullptr) {
            session->Answer({500, "",
                             std::string("cannot build the session: ") +
                                 (gerror != nullptr ? gerror->message : "?")});
            g_clear_error(&gerror);
            return;
        }
        gst_object_ref_sink(session->pipeline);
        GstBus* bus = gst_element_get_bus(session->pipeline);
        gst_bus_set_sync_handler(bus, &OnBusMessage, Hold(session), &Drop);
        gst_object_unref(bus);
        session->webrtc = gst_bin_get_by_name(GST_BIN(session->pipeline), "webrtc");
        session->src = gst_bin_get_by_name(GST_BIN(session->pipeline), "src");
        if (!m_options.stun.empty()) {
            g_object_set(session->webrtc, "stun-server", m_options.stun.c_str(), nullptr);
        }
        if (!m_options.turn.empty()) {
            g_object_set(session->webrtc, "turn-server", m_options.turn.c_str(), nullptr);
        }
        GstObject* ice = nullptr;
        g_object_get(session->webrtc, "ice-agent", &ice, nullptr);
        if (ice != nullptr) {
            // UDP only, in the ports given: a firewall's rule for them is the
            // whole of WebRTC (where UDP cannot pass, the page plays MJPEG).
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
            if (m_options.minPort != 0 || m_options.maxPort != 0) {
                g_object_set(ice, "min-rtp-port", guint{m_options.minPort}, "max-rtp-port",
                             guint{m_options.maxPort}, nullptr);
            }
            if (m_options.address) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &*m_options.address, text, sizeof text);
                gboolean added = FALSE;
                g_signal_emit_by_name(ice, "add-local-ip-address", text, &added);
            }
            gst_object_unref(ice);
        }
        // The one transceiver sends only, in the codec and profile the
        // offer named for the payload type.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(session->webrtc, "get-transceiver", 0, &transceiver);
        if (transceiver != nullptr) {
            GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING,
                                                "video", "encoding-name", G_TYPE_STRING, "H264",
                                                "clock-rate", G_TYPE_INT, 90000, "payload",
                                                G_TYPE_INT, static_cast<int>(offer.payloadType),
                                                "packetization-mode", G_TYPE_STRING, "1", nullptr);
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences", caps, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
        ConnectSession(session->webrtc, "on-ice-candidate", G_CALLBACK(&OnCandidate), session);
        ConnectSession(session->webrtc, "notify::ice-gathering-state", G_CALLBACK(&OnGathering),
                       session);
        ConnectSession(session->webrtc, "notify::connection-state", G_CALLBACK(&OnConnection),
                       session);
        if (GstPad* pad = gst_element_get_static_pad(session->src, "src")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &OnUpstream, session.get(),
                              nullptr);
            gst_object_unref(pad);
        }
        {
            // The answer's time limit runs from here: the pipelines are
            // built one after the other, and a burst of offers waits its turn.
            std::lock_guard lock(session->mutex);
            session->since = Clock::now();
        }
        {
            std::lock_guard lock(m_mutex);
            m_sessions.emplace(session->id, session);
        }
        if (gst_element_set_state(session->pipeline, GST_STATE_PLAYING) ==
            GST_STATE_CHANGE_FAILURE) {
            session->Fail("cannot start the session's pipeline");
            return;
        }
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(offer.sdp.c_str(), &sdp);
        GstWebRTCSessionDescription* remote =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);  // takes sdp
        g_signal_emit_by_name(session->webrtc, "set-remote-description", remote,
                              PromiseFor(session, &OnRemoteDescription));
        gst_webrtc_session_description_free(remote);
    });
}

bool WhepSessions::Close(const std::string& id) {
    if (!Has(id)) {
        return false;
    }
    ++m_deleted;
    End(id, false);
    return true;
}

void WhepSessions::End(const std::string& id, bool lost) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(id);
        if (found == m_sessions.end()) {
            return;
        }
        session = std::move(found->second);
        m_sessions.erase(found);
        if (session->counted) {
            session->counted = false;
            --m_answered;
        }
    }
    if (lost) {
        ++m_lost;
    }
    Post([session] { TearDown(session); });
}

void WhepSessions::Post(std::function<void()> work) {
    if (m_loop) {
        m_loop->Post(std::move(work));
    }
}

bool WhepSessions::Has(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    return m_sessions.count(id) != 0;
}

WhepCounts WhepSessions::counts() const {
    WhepCounts counts;
    {
        std::lock_guard lock(m_mutex);
        counts.sessions = static_cast<int>(m_sessions.size());
        counts.answered = m_answered;
    }
    counts.alive = m_alive->load();
    counts.opened = m_opened.load();
    counts.deleted = m_deleted.load();
    counts.lost = m_lost.load();
    return counts;
}

void WhepSessions::Look() {
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, session] : m_sessions) {
            sessions.push_back(session);
        }
    }
    const auto now = Clock::now();
    for (const auto& session : sessions) {
        Phase phase = Phase::Ended;
        Clock::duration age{};
        bool disconnectedTooLong = false;
        {
            std::lock_guard lock(session->mutex);
            phase = session->phase;
            age = now - session->since;
            disconnectedTooLong = session->disconnectedSince &&
                                  now - *session->disconnectedSince >= kDisconnectedLimit;
        }
        const auto silence = std::chrono::nanoseconds(Now() - session->lastHeard.load());
        if (phase == Phase::Negotiating && age >= kAnswerLimit) {
            session->AnswerWhenReady(true);  // with the candidates there are, if any
            bool answered = false;
            {
                std::lock_guard lock(session->mutex);
                answered = session->phase != Phase::Negotiating;
            }
            if (!answered) {
                session->Fail("ICE gathering did not complete in time");
            }
        } else if (phase == Phase::Answered && age >= kConnectLimit) {
            End(session->id, true);
        } else if (phase == Phase::Connected && (disconnectedTooLong || silence >= kSilenceLimit)) {
            End(session->id, true);
        }
    }
    PollLibraryLogs();
}

}  // namespace gateway

#pragma GCC diagnostic pop
