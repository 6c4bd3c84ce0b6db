#include "tools/gateway/lib/RtspServer.h"

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/gateway/lib/BasicAuth.h"
#include "tools/gateway/lib/FeedTap.h"
#include "tools/gateway/lib/LibraryLog.h"

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "tools/gateway/lib/RtspTls.h"

namespace gateway {

using Clock = std::chrono::steady_clock;

// What the library's callbacks reach. Every signal connection holds a
// reference (ConnectShared), so that a callback that comes late (a media
// unprepared after Stop(), a client closed on the library's thread) finds
// it still there.
struct RtspServer::Shared {
    explicit Shared(const RtspOptions& options)
        : credentials(options.credentials),
          maxClients(options.maxClients),
          firstRequestTimeout(options.firstRequestTimeout),
          counters(options.counters),
          feed(options.feed) {}

    // Each live pipeline's subscription to the feed, by its media
    // (referenced here). A media is added when the library has built its
    // pipeline and removed when it is unprepared: the shared media being
    // replaced by a new one while the old one winds down leaves both here
    // for a moment, both fed.
    std::map<GstRTSPMedia*, H264Feed::Subscription> taps;  // guarded by mutex
    bool open = true;  // guarded by mutex: false once Stop() has begun
    std::mutex mutex;

    const std::optional<Credentials> credentials;
    const int maxClients;
    const std::chrono::milliseconds firstRequestTimeout;
    RtspCounters* const counters;            // the figures for /metrics, or none
    H264Feed* const feed;                    // outlives the server
    std::atomic<int> clients{0};             // connections open now
    std::atomic<std::uint64_t> accepted{0};  // connections the listening socket gave

    // Subscribes the media's appsrc (its reference taken) to the feed.
    void AddTap(GstRTSPMedia* media, GstElement* src) {
        auto tap = std::make_shared<FeedTap>(src, feed);
        {
            std::lock_guard lock(mutex);
            if (!open || taps.count(media) != 0) {
                return;
            }
        }
        H264Feed::Subscription subscription = feed->Subscribe(
            [tap](std::shared_ptr<const H264Feed::AccessUnit> unit) { tap->OnUnit(unit); });
        bool added = false;
        {
            std::lock_guard lock(mutex);
            if (open) {
                added = taps.emplace(media, std::move(subscription)).second;
            }
        }
        if (added) {
            g_object_ref(media);
        }
        // else: the subscription ends here, on this thread
    }
    void RemoveTap(GstRTSPMedia* media) {
        H264Feed::Subscription subscription;
        {
            std::lock_guard lock(mutex);
            const auto found = taps.find(media);
            if (found == taps.end()) {
                return;
            }
            subscription = std::move(found->second);
            taps.erase(found);
        }
        subscription.Reset();
        g_object_unref(media);
    }
    void RemoveAllTaps() {
        std::vector<GstRTSPMedia*> medias;
        {
            std::lock_guard lock(mutex);
            open = false;
            for (const auto& [media, subscription] : taps) {
                medias.push_back(media);
            }
        }
        for (GstRTSPMedia* media : medias) {
            RemoveTap(media);
        }
    }
};

namespace {

using SharedPtr = std::shared_ptr<RtspServer::Shared>;

constexpr const char* kRole = "viewer";
// How often connections are looked over for their first request.
constexpr auto kHousekeeping = std::chrono::milliseconds(250);
// How long the listening socket rests after an accept that failed (no
// descriptor left, most often): without the rest the socket, still
// readable, would be tried again at once, for as long as the shortage lasts.
constexpr auto kAcceptRest = std::chrono::milliseconds(250);
// Sessions one connection may hold (a player needs one).
constexpr guint kSessionsPerClient = 4;

// Connects `handler` with a reference to the shared state as its data,
// dropped when the connection goes (with the object, at the latest).
void ConnectShared(gpointer instance, const char* signal, GCallback handler,
                   const SharedPtr& shared) {
    g_signal_connect_data(
        instance, signal, handler, new SharedPtr(shared),
        [](gpointer data, GClosure*) { delete static_cast<SharedPtr*>(data); }, GConnectFlags{});
}

RtspServer::Shared& SharedOf(gpointer data) {
    return **static_cast<SharedPtr*>(data);
}

// What the server knows of one connection, kept on its client object.
struct ClientState {
    Clock::time_point connected = Clock::now();
    std::atomic<bool> admitted{false};  // it made a request that was let through
    bool shutDown = false;  // its socket was shut down for want of a request (server's thread)
};

GQuark ClientStateQuark() {
    static const GQuark quark = g_quark_from_static_string("velunor-rtsp-client-state");
    return quark;
}

ClientState* StateOf(GstRTSPClient* client) {
    return static_cast<ClientState*>(g_object_get_qdata(G_OBJECT(client), ClientStateQuark()));
}

}  // namespace

// The server's checks, on the library's hooks (the GstRTSPAuth checks run
// on every connection and every parsed request):
// - a new connection beyond the cap is closed at once;
// - with a password set, every request must carry it (basic, compared in
//   constant time): the library's own check asks for it only where a
//   request reaches the media factory (DESCRIBE, SETUP), not for OPTIONS
//   nor for a request that names a session;
// - a connection that made a request that was let through is admitted
//   (the first-request timeout no longer applies to it).
// Sessions are kept apart by giving each connection a session pool of its
// own (VelunorRtspServer), so that a session id from another connection is
// never found.
struct VelunorRtspAuth {
    GstRTSPAuth parent;
    SharedPtr* shared;    // ours
    GstRTSPToken* token;  // ours
};
struct VelunorRtspAuthClass {
    GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(VelunorRtspAuth, velunor_rtsp_auth, GST_TYPE_RTSP_AUTH)

// The server: each connection's client gets a session pool of its own.
struct VelunorRtspServer {
    GstRTSPServer parent;
};
struct VelunorRtspServerClass {
    GstRTSPServerClass parent_class;
};

G_DEFINE_TYPE(VelunorRtspServer, velunor_rtsp_server, GST_TYPE_RTSP_SERVER)

// The media factory: every URL that reaches the mount point (a query, a
// stream's control URL for a SETUP without DESCRIBE) maps to the one
// shared media, not to a pipeline of its own.
struct VelunorRtspFactory {
    GstRTSPMediaFactory parent;
};
struct VelunorRtspFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(VelunorRtspFactory, velunor_rtsp_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

namespace {

gboolean Authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* self = reinterpret_cast<VelunorRtspAuth*>(auth);
    const auto& credentials = (*self->shared)->credentials;
    gchar* value = nullptr;
    if (!credentials || ctx->request == nullptr ||
        gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &value, 0) !=
            GST_RTSP_OK ||
        value == nullptr) {
        return TRUE;  // no token: the check that follows asks for the password
    }
    if (const auto given = ParseBasicAuthorization(value);
        given && credentials->Matches(given->user, given->password)) {
        ctx->token = self->token;  // borrowed, as the library's own tokens are
    }
    return TRUE;
}

// 401 with the header that asks for the password, as the library's own
// refusal has it.
void AskForPassword(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    gst_rtsp_message_init_response(ctx->response, GST_RTSP_STS_UNAUTHORIZED,
                                   gst_rtsp_status_as_text(GST_RTSP_STS_UNAUTHORIZED),
                                   ctx->request);
    GST_RTSP_AUTH_GET_CLASS(auth)->generate_authenticate_header(auth, ctx);
    gst_rtsp_client_send_message(ctx->client, ctx->session, ctx->response);
}

gboolean Check(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check) {
    auto* self = reinterpret_cast<VelunorRtspAuth*>(auth);
    RtspServer::Shared& shared = **self->shared;
    auto* parent = GST_RTSP_AUTH_CLASS(velunor_rtsp_auth_parent_class);
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_CONNECT)) {
        ++shared.accepted;
        if (shared.clients.load() >= shared.maxClients) {
            RtspCounters::Add(shared.counters, &RtspCounters::refusedCap);
            return FALSE;  // the library closes the connection
        }
        return parent->check(auth, ctx, check);  // configures TLS when a certificate is set
    }
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL)) {
        if (shared.credentials) {
            if (ctx->token == nullptr) {
                Authenticate(auth, ctx);
            }
            if (ctx->token == nullptr) {
                RtspCounters::Add(shared.counters, &RtspCounters::refusedAuth);
                AskForPassword(auth, ctx);
                return FALSE;
            }
        }
        if (ClientState* state = ctx->client != nullptr ? StateOf(ctx->client) : nullptr) {
            state->admitted = true;
        }
        return TRUE;
    }
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_TRANSPORT_CLIENT_SETTINGS)) {
        return FALSE;  // no client chooses the server's ports or addresses
    }
    if (!shared.credentials) {
        return TRUE;  // the media factory's checks: open to all
    }
    return parent->check(auth, ctx, check);  // the media factory's, by the viewer's role
}

GstRTSPClient* CreateClient(GstRTSPServer* server) {
    GstRTSPClient* client =
        GST_RTSP_SERVER_CLASS(velunor_rtsp_server_parent_class)->create_client(server);
    if (client == nullptr) {
        return nullptr;
    }
    GstRTSPSessionPool* pool = gst_rtsp_session_pool_new();
    gst_rtsp_session_pool_set_max_sessions(pool, kSessionsPerClient);
    gst_rtsp_client_set_session_pool(client, pool);
    g_object_unref(pool);
    g_object_set_qdata_full(G_OBJECT(client), ClientStateQuark(), new ClientState,
                            [](gpointer state) { delete static_cast<ClientState*>(state); });
    return client;
}

gchar* OneKey(GstRTSPMediaFactory*, const GstRTSPUrl*) {
    return g_strdup("velunor");
}

// The feed's H.264 as it comes (SPS and PPS before every key frame, which
// the payloader sends with each), one access unit a buffer.
constexpr const char* kLaunchLine =
    "( appsrc name=src is-live=true format=time "
    "caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
    "rtph264pay name=pay0 pt=96 config-interval=-1 )";

}  // namespace

static void velunor_rtsp_auth_finalize(GObject* object) {
    auto* self = reinterpret_cast<VelunorRtspAuth*>(object);
    if (self->token != nullptr) {
        gst_rtsp_token_unref(self->token);
    }
    delete self->shared;
    G_OBJECT_CLASS(velunor_rtsp_auth_parent_class)->finalize(object);
}

static void velunor_rtsp_auth_class_init(VelunorRtspAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->authenticate = &Authenticate;
    GST_RTSP_AUTH_CLASS(klass)->check = &Check;
    G_OBJECT_CLASS(klass)->finalize = &velunor_rtsp_auth_finalize;
}

static void velunor_rtsp_auth_init(VelunorRtspAuth* self) {
    self->shared = nullptr;
    self->token = nullptr;
}

static void velunor_rtsp_server_class_init(VelunorRtspServerClass* klass) {
    GST_RTSP_SERVER_CLASS(klass)->create_client = &CreateClient;
}

static void velunor_rtsp_server_init(VelunorRtspServer*) {}

static void velunor_rtsp_factory_class_init(VelunorRtspFactoryClass* klass) {
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = &OneKey;
}

static void velunor_rtsp_factory_init(VelunorRtspFactory*) {}

// The server's own sources, on its context and thread: the listening
// socket and the look over the connections.
struct RtspServer::Impl {
    SharedPtr shared;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    GSocket* socket = nullptr;        // the listening socket; ours
    GSource* listener = nullptr;      // on the server's thread only, while it runs
    GSource* rest = nullptr;          // the listener's rest after a failed accept; likewise
    GSource* housekeeping = nullptr;  // ours

    void Listen() {
        listener = g_socket_create_source(socket, G_IO_IN, nullptr);
        g_source_set_callback(listener, G_SOURCE_FUNC(&Impl::Accept), this, nullptr);
        g_source_attach(listener, context);
    }

    // One connection, through the library; when the accept itself failed,
    // the listener rests a moment.
    static gboolean Accept(GSocket* socket, GIOCondition condition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const auto before = self->shared->accepted.load();
        gst_rtsp_server_io_func(socket, condition, self->server);
        if (self->shared->accepted.load() != before) {
            return G_SOURCE_CONTINUE;
        }
        g_source_unref(self->listener);
        self->listener = nullptr;
        self->rest = g_timeout_source_new(static_cast<guint>(kAcceptRest.count()));
        g_source_set_callback(self->rest, &Impl::Resume, self, nullptr);
        g_source_attach(self->rest, self->context);
        return G_SOURCE_REMOVE;
    }

    static gboolean Resume(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        g_source_unref(self->rest);
        self->rest = nullptr;
        self->Listen();
        return G_SOURCE_REMOVE;
    }

    // Closes the connections that made no accepted request in time, in two
    // rounds. The socket is shut down first: a TLS connection whose
    // handshake never ended is not closed by the library's close alone (it
    // stayed open). The client is closed at the next round, once the
    // handshake waiting on that socket has seen the end and let go of what
    // it holds (closed at once, its pending read was never dispatched again
    // and leaked).
    static GstRTSPFilterResult LookOver(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        const Shared& shared = *static_cast<Impl*>(data)->shared;
        ClientState* state = StateOf(client);
        if (state == nullptr || state->admitted ||
            Clock::now() - state->connected <= shared.firstRequestTimeout) {
            return GST_RTSP_FILTER_KEEP;
        }
        if (state->shutDown) {
            return GST_RTSP_FILTER_REMOVE;
        }
        state->shutDown = true;
        if (GstRTSPConnection* connection = gst_rtsp_client_get_connection(client)) {
            if (GSocket* socket = gst_rtsp_connection_get_read_socket(connection)) {
                g_socket_shutdown(socket, TRUE, TRUE, nullptr);
            }
        }
        return GST_RTSP_FILTER_KEEP;
    }

    static gboolean Housekeeping(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        gst_rtsp_server_client_filter(self->server, &Impl::LookOver, self);
        PollLibraryLogs();
        return G_SOURCE_CONTINUE;
    }

    static void Unprepared(GstRTSPMedia* media, gpointer data) { SharedOf(data).RemoveTap(media); }

    static void Configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
        GstElement* element = gst_rtsp_media_get_element(media);
        GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
        gst_object_unref(element);
        if (src == nullptr) {
            return;
        }
        ConnectShared(media, "unprepared", G_CALLBACK(&Impl::Unprepared),
                      *static_cast<SharedPtr*>(data));
        SharedOf(data).AddTap(media, src);
    }

    static void ClientClosed(GstRTSPClient*, gpointer data) { --SharedOf(data).clients; }

    static void ClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        ++SharedOf(data).clients;
        ConnectShared(client, "closed", G_CALLBACK(&Impl::ClientClosed),
                      *static_cast<SharedPtr*>(data));
    }

    static GstRTSPFilterResult DropClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
        return GST_RTSP_FILTER_REMOVE;
    }

    static void DestroySource(GSource*& source) {
        if (source != nullptr) {
            g_source_destroy(source);
            g_source_unref(source);
            source = nullptr;
        }
    }

    GSource* Every(std::chrono::milliseconds period, GSourceFunc callback) {
        GSource* source = g_timeout_source_new(static_cast<guint>(period.count()));
        g_source_set_callback(source, callback, this, nullptr);
        g_source_attach(source, context);
        return source;
    }
};

RtspServer::RtspServer(RtspOptions options)
    : m_options(std::move(options)), m_shared(std::make_shared<Shared>(m_options)) {}

RtspServer::~RtspServer() {
    Stop();
}

int RtspServer::clients() const {
    return m_shared->clients.load();
}

bool RtspServer::Start(std::string& error) {
    StartGStreamer();
    // The pipelines are built only when a client asks: a missing element
    // is told now, with the package that has it, not as a failing client
    // later.
    if (!H264Feed::CheckElements("cannot serve RTSP", error)) {
        return false;
    }
    if (GstElementFactory* factory = gst_element_factory_find("rtph264pay")) {
        gst_object_unref(factory);
    } else {
        error =
            "cannot serve RTSP: the GStreamer element rtph264pay is missing (package "
            "gstreamer1.0-plugins-good)";
        return false;
    }
    if (m_options.feed == nullptr) {
        error = "cannot serve RTSP: no H.264 feed";
        return false;
    }
    m_impl = std::make_unique<Impl>();
    Impl& impl = *m_impl;
    impl.shared = m_shared;
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    impl.server =
        static_cast<GstRTSPServer*>(g_object_new(velunor_rtsp_server_get_type(), nullptr));

    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &m_options.address, address, sizeof address);
    gst_rtsp_server_set_address(impl.server, address);
    gst_rtsp_server_set_service(impl.server, std::to_string(m_options.port).c_str());

    auto* factory =
        static_cast<GstRTSPMediaFactory*>(g_object_new(velunor_rtsp_factory_get_type(), nullptr));
    gst_rtsp_media_factory_set_launch(factory, kLaunchLine);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    ConnectShared(factory, "media-configure", G_CALLBACK(&Impl::Configure), m_shared);

    // The checks are ours with a password or without (the cap, the first
    // request); a TLS certificate, when one is set, goes on this object too.
    auto* auth = static_cast<VelunorRtspAuth*>(g_object_new(velunor_rtsp_auth_get_type(), nullptr));
    auth->shared = new SharedPtr(m_shared);
    if (m_options.credentials) {
        auth->token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
        gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    gst_rtsp_server_set_auth(impl.server, GST_RTSP_AUTH(auth));
    g_object_unref(auth);

    if (m_options.tls && !ServeRtspTls(impl.server, factory, kRole, *m_options.tls, error)) {
        g_object_unref(factory);
        Stop();
        return false;
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl.server);
    gst_rtsp_mount_points_add_factory(mounts, kRtspPath, factory);  // takes the factory
    g_object_unref(mounts);
    ConnectShared(impl.server, "client-connected", G_CALLBACK(&Impl::ClientConnected), m_shared);

    GError* gerror = nullptr;
    impl.socket = gst_rtsp_server_create_socket(impl.server, nullptr, &gerror);
    if (impl.socket == nullptr) {
        error = std::string("cannot serve RTSP on ") + address + ":" +
                std::to_string(m_options.port) + ": " +
                (gerror != nullptr ? gerror->message : "unknown error");
        g_clear_error(&gerror);
        Stop();
        return false;
    }
    if (GSocketAddress* local = g_socket_get_local_address(impl.socket, nullptr)) {
        m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
    }
    impl.Listen();
    impl.housekeeping = impl.Every(kHousekeeping, &Impl::Housekeeping);
    try {
        m_thread = std::thread([loop = impl.loop] { g_main_loop_run(loop); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start the RTSP server's thread: ") + e.what();
        Stop();
        return false;
    }
    return true;
}

void RtspServer::Stop() {
    if (!m_impl) {
        return;
    }
    Impl& impl = *m_impl;
    if (m_thread.joinable()) {
        // The listener goes and the clients are closed on the server's own
        // thread, then it ends.
        g_main_context_invoke(
            impl.context,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                Impl::DestroySource(self->listener);
                Impl::DestroySource(self->rest);
                gst_rtsp_server_client_filter(self->server, &Impl::DropClient, nullptr);
                g_main_loop_quit(self->loop);
                return G_SOURCE_REMOVE;
            },
            &impl);
        m_thread.join();
    }
    Impl::DestroySource(impl.listener);
    Impl::DestroySource(impl.rest);
    Impl::DestroySource(impl.housekeeping);
    if (impl.socket != nullptr) {
        g_socket_close(impl.socket, nullptr);
        g_object_unref(impl.socket);
    }
    m_shared->RemoveAllTaps();
    g_object_unref(impl.server);
    g_main_loop_unref(impl.loop);
    g_main_context_unref(impl.context);
    m_impl.reset();
}

bool RtspServer::UseCertificate(const TlsPem& pem, std::string& error) {
    return m_impl && RenewRtspTls(m_impl->server, m_impl->context, pem, error);
}

}  // namespace gateway

#pragma GCC diagnostic pop
