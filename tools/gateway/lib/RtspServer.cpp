#include "tools/gateway/lib/RtspServer.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "tools/gateway/lib/RtspTls.h"

namespace gateway {

// The RTSP server's authentication: basic, against the one user and
// password, compared in constant time (the library's own looks the header
// up in a table). A client whose header matches gets the viewer's token;
// any other gets none, and the library answers 401.
struct VelunorRtspAuth {
    GstRTSPAuth parent;
    const Credentials* credentials;  // the server's options', which outlive this
    GstRTSPToken* token;             // ours
};
struct VelunorRtspAuthClass {
    GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(VelunorRtspAuth, velunor_rtsp_auth, GST_TYPE_RTSP_AUTH)

namespace {

constexpr const char* kRole = "viewer";
constexpr auto kRepeatAfter = std::chrono::milliseconds(500);

gboolean Authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
    auto* self = reinterpret_cast<VelunorRtspAuth*>(auth);
    gchar* value = nullptr;
    if (ctx->request == nullptr ||
        gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &value, 0) !=
            GST_RTSP_OK ||
        value == nullptr || strncasecmp(value, "Basic ", 6) != 0) {
        return TRUE;  // no token: the check that follows asks for the password
    }
    gsize length = 0;
    guchar* decoded = g_base64_decode(value + 6, &length);
    std::string pair(reinterpret_cast<const char*>(decoded), length);
    std::fill(decoded, decoded + length, 0);
    g_free(decoded);
    const auto colon = pair.find(':');
    if (colon != std::string::npos &&
        self->credentials->Matches(std::string_view(pair).substr(0, colon),
                                   std::string_view(pair).substr(colon + 1))) {
        ctx->token = self->token;  // borrowed, as the library's own tokens are
    }
    std::fill(pair.begin(), pair.end(), '\0');
    return TRUE;
}

std::string LaunchLine(int fps) {
    // zerolatency: no frame look-ahead and no B-frames; a key frame at least
    // every second so that a client that joins sees a picture at once.
    return "( appsrc name=src is-live=true format=time do-timestamp=true "
           "caps=video/x-raw,format=RGB,width=128,height=120,framerate=" +
           std::to_string(fps) +
           "/1 ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! "
           "video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast "
           "bframes=0 key-int-max=" +
           std::to_string(fps) + " ! rtph264pay name=pay0 pt=96 config-interval=1 )";
}

}  // namespace

static void velunor_rtsp_auth_finalize(GObject* object) {
    auto* self = reinterpret_cast<VelunorRtspAuth*>(object);
    if (self->token != nullptr) {
        gst_rtsp_token_unref(self->token);
    }
    G_OBJECT_CLASS(velunor_rtsp_auth_parent_class)->finalize(object);
}

static void velunor_rtsp_auth_class_init(VelunorRtspAuthClass* klass) {
    GST_RTSP_AUTH_CLASS(klass)->authenticate = &Authenticate;
    G_OBJECT_CLASS(klass)->finalize = &velunor_rtsp_auth_finalize;
}

static void velunor_rtsp_auth_init(VelunorRtspAuth* self) {
    self->credentials = nullptr;
    self->token = nullptr;
}

struct RtspServer::Impl {
    RtspServer* owner = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    guint source = 0;

    std::mutex mutex;
    GstElement* appsrc = nullptr;                    // guarded by mutex; a reference of ours
    std::shared_ptr<const Picture> latest;           // guarded by mutex
    std::chrono::steady_clock::time_point lastPush;  // guarded by mutex
    GSource* repeat = nullptr;

    void SetAppsrc(GstElement* element) {
        GstElement* old = nullptr;
        {
            std::lock_guard lock(mutex);
            old = appsrc;
            appsrc = element;
        }
        if (old != nullptr) {
            gst_object_unref(old);
        }
    }

    // Pushes the picture into the pipeline once it plays: a live source's
    // buffers are stamped with the running time, which exists only then.
    void Push(const std::shared_ptr<const Picture>& picture) {
        GstElement* element = nullptr;
        {
            std::lock_guard lock(mutex);
            if (appsrc != nullptr) {
                element = GST_ELEMENT(gst_object_ref(appsrc));
            }
        }
        if (element == nullptr) {
            return;
        }
        GstState state = GST_STATE_NULL;
        gst_element_get_state(element, &state, nullptr, 0);
        if (state == GST_STATE_PLAYING) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, picture->rgb.size(), nullptr);
            gst_buffer_fill(buffer, 0, picture->rgb.data(), picture->rgb.size());
            gst_app_src_push_buffer(GST_APP_SRC(element), buffer);  // takes the buffer
            std::lock_guard lock(mutex);
            lastPush = std::chrono::steady_clock::now();
        }
        gst_object_unref(element);
    }

    // On the server's thread, twice a second: when no new picture came for
    // that long (a still scene, the first moments of a client), the newest
    // one again, so that clients get a picture and key frames go on.
    static gboolean Repeat(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::shared_ptr<const Picture> picture;
        {
            std::lock_guard lock(self->mutex);
            if (std::chrono::steady_clock::now() - self->lastPush >= kRepeatAfter) {
                picture = self->latest;
            }
        }
        if (picture) {
            self->Push(picture);
        }
        return G_SOURCE_CONTINUE;
    }

    static void Unprepared(GstRTSPMedia*, gpointer data) {
        static_cast<Impl*>(data)->SetAppsrc(nullptr);
    }

    static void Configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GstElement* element = gst_rtsp_media_get_element(media);
        GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
        gst_object_unref(element);
        g_signal_connect(media, "unprepared", G_CALLBACK(&Impl::Unprepared), self);
        self->SetAppsrc(src);
    }

    static void ClientClosed(GstRTSPClient*, gpointer data) {
        --static_cast<Impl*>(data)->owner->m_clients;
    }

    static void ClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        ++static_cast<Impl*>(data)->owner->m_clients;
        g_signal_connect(client, "closed", G_CALLBACK(&Impl::ClientClosed), data);
    }

    static GstRTSPFilterResult DropClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
        return GST_RTSP_FILTER_REMOVE;
    }
};

RtspServer::RtspServer(RtspOptions options) : m_options(std::move(options)) {}

RtspServer::~RtspServer() {
    Stop();
}

bool RtspServer::Start(std::string& error) {
    gst_init(nullptr, nullptr);
    // The pipeline is built only when a client asks: a missing element is
    // told now, with the package that has it, not as a failing client later.
    static constexpr std::pair<const char*, const char*> kElements[] = {
        {"appsrc", "gstreamer1.0-plugins-base"},
        {"videoconvert", "gstreamer1.0-plugins-base"},
        {"queue", "libgstreamer1.0-0"},
        {"x264enc", "gstreamer1.0-plugins-ugly"},
        {"rtph264pay", "gstreamer1.0-plugins-good"},
    };
    for (const auto& [element, package] : kElements) {
        if (GstElementFactory* factory = gst_element_factory_find(element)) {
            gst_object_unref(factory);
        } else {
            error = std::string("cannot serve RTSP: the GStreamer element ") + element +
                    " is missing (package " + package + ")";
            return false;
        }
    }
    m_impl = std::make_unique<Impl>();
    Impl& impl = *m_impl;
    impl.owner = this;
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    impl.server = gst_rtsp_server_new();

    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &m_options.address, address, sizeof address);
    gst_rtsp_server_set_address(impl.server, address);
    gst_rtsp_server_set_service(impl.server, std::to_string(m_options.port).c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, LaunchLine(m_options.framesPerSecond).c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(&Impl::Configure), &impl);

    if (m_options.credentials) {
        auto* auth =
            static_cast<VelunorRtspAuth*>(g_object_new(velunor_rtsp_auth_get_type(), nullptr));
        auth->credentials = &*m_options.credentials;
        auth->token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kRole, nullptr);
        gst_rtsp_server_set_auth(impl.server, GST_RTSP_AUTH(auth));
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, kRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }

    if (m_options.tls && !ServeRtspTls(impl.server, factory, kRole, *m_options.tls, error)) {
        g_object_unref(factory);
        Stop();
        return false;
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl.server);
    gst_rtsp_mount_points_add_factory(mounts, kRtspPath, factory);  // takes the factory
    g_object_unref(mounts);
    g_signal_connect(impl.server, "client-connected", G_CALLBACK(&Impl::ClientConnected), &impl);

    GError* gerror = nullptr;
    GSource* source = gst_rtsp_server_create_source(impl.server, nullptr, &gerror);
    if (source == nullptr) {
        error = std::string("cannot serve RTSP on ") + address + ":" +
                std::to_string(m_options.port) + ": " +
                (gerror != nullptr ? gerror->message : "unknown error");
        g_clear_error(&gerror);
        Stop();
        return false;
    }
    impl.source = g_source_attach(source, impl.context);
    g_source_unref(source);
    impl.repeat = g_timeout_source_new(static_cast<guint>(kRepeatAfter.count()));
    g_source_set_callback(impl.repeat, &Impl::Repeat, &impl, nullptr);
    g_source_attach(impl.repeat, impl.context);
    m_port = static_cast<std::uint16_t>(gst_rtsp_server_get_bound_port(impl.server));
    m_thread = std::thread([loop = impl.loop] { g_main_loop_run(loop); });
    return true;
}

void RtspServer::Stop() {
    if (!m_impl) {
        return;
    }
    Impl& impl = *m_impl;
    if (m_thread.joinable()) {
        // The clients are closed on the server's own thread, then it ends.
        g_main_context_invoke(
            impl.context,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                gst_rtsp_server_client_filter(self->server, &Impl::DropClient, nullptr);
                g_main_loop_quit(self->loop);
                return G_SOURCE_REMOVE;
            },
            &impl);
        m_thread.join();
    }
    if (impl.repeat != nullptr) {
        g_source_destroy(impl.repeat);
        g_source_unref(impl.repeat);
    }
    if (impl.source != 0) {
        if (GSource* source = g_main_context_find_source_by_id(impl.context, impl.source)) {
            g_source_destroy(source);
        }
    }
    impl.SetAppsrc(nullptr);
    g_object_unref(impl.server);
    g_main_loop_unref(impl.loop);
    g_main_context_unref(impl.context);
    m_impl.reset();
}

bool RtspServer::UseCertificate(const TlsPem& pem, std::string& error) {
    return m_impl && RenewRtspTls(m_impl->server, m_impl->context, pem, error);
}

void RtspServer::OnPicture(const std::shared_ptr<const Picture>& picture) {
    if (!m_impl) {
        return;
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->latest = picture;
    }
    m_impl->Push(picture);
}

}  // namespace gateway

#pragma GCC diagnostic pop
