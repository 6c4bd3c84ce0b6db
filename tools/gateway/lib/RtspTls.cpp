/*
 * Turns PEM text into a GLib certificate and puts it on the server's GstRTSPAuth object, from
 * which new connections take their TLS setup. ServeRtspTls does this on the calling thread, before
 * RtspServer::Start() creates the socket; RenewRtspTls hands the swap to the server's main
 * context. Both build the certificate first, so PEM that cannot be used leaves the server as it
 * was.
 */
#include "tools/gateway/lib/RtspTls.h"

#include <algorithm>

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gio/gio.h>
#include <gst/rtsp-server/rtsp-server.h>

namespace gateway {

namespace {

// The certificate with its key; null, with the reason in `error`.
GTlsCertificate* NewCertificate(const TlsPem& pem, std::string& error) {
    if (!g_tls_backend_supports_tls(g_tls_backend_get_default())) {
        error = "cannot serve RTSPS: GLib has no TLS backend (package glib-networking)";
        return nullptr;
    }
    // GLib takes the chain and the key from one PEM text.
    std::string both = pem.certificate + "\n" + pem.key;
    GError* gerror = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(both.data(), static_cast<gssize>(both.size()), &gerror);
    std::fill(both.begin(), both.end(), '\0');
    if (certificate == nullptr) {
        error = "cannot serve RTSPS with the TLS certificate " + pem.certificatePath + " and key " +
                pem.keyPath + ": " + (gerror != nullptr ? gerror->message : "unknown error");
        g_clear_error(&gerror);
    }
    return certificate;
}

// Carries one swap to the server's context. The server is borrowed, while the certificate's
// reference is dropped when the invocation is released.
struct Renewal {
    GstRTSPServer* server;
    GTlsCertificate* certificate;  // ours
};

}  // namespace

bool ServeRtspTls(GstRTSPServer* server, GstRTSPMediaFactory* factory, const char* role,
                  const TlsPem& pem, std::string& error) {
    GTlsCertificate* certificate = NewCertificate(pem, error);
    if (certificate == nullptr) {
        return false;
    }
    // This getter returns a reference, as gst_rtsp_auth_new does below, so the single unref at the
    // end balances either path. RtspServer::Start() has already set its own auth object, which
    // keeps its checks and gains the certificate.
    GstRTSPAuth* auth = gst_rtsp_server_get_auth(server);
    if (auth == nullptr) {
        // No password: every client gets the viewer's token.
        auth = gst_rtsp_auth_new();
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, role, nullptr);
        gst_rtsp_auth_set_default_token(auth, token);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        // The token only names a role; without these permissions on the factory, its holder could
        // neither see nor construct the media.
        gst_rtsp_media_factory_add_role(factory, role, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    gst_rtsp_auth_set_tls_certificate(auth, certificate);
    g_object_unref(auth);
    g_object_unref(certificate);
    return true;
}

bool RenewRtspTls(GstRTSPServer* server, GMainContext* context, const TlsPem& pem,
                  std::string& error) {
    GTlsCertificate* certificate = NewCertificate(pem, error);
    if (certificate == nullptr) {
        return false;
    }
    // True means the certificate was parsed, not that it is in use yet: the swap may still be
    // queued. The release callback runs even if the context goes before the swap is dispatched,
    // and it does not touch the server.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* renewal = static_cast<Renewal*>(data);
            if (GstRTSPAuth* auth = gst_rtsp_server_get_auth(renewal->server)) {
                gst_rtsp_auth_set_tls_certificate(auth, renewal->certificate);
                g_object_unref(auth);
            }
            return G_SOURCE_REMOVE;
        },
        new Renewal{server, certificate},
        [](gpointer data) {
            auto* renewal = static_cast<Renewal*>(data);
            g_object_unref(renewal->certificate);
            delete renewal;
        });
    return true;
}

}  // namespace gateway

#pragma GCC diagnostic pop
