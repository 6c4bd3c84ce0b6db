#pragma once
// The RTSP server's TLS (rtsps://): the certificate and key as GLib's TLS
// (glib-networking's GnuTLS backend) takes them, set on the server's
// authentication, which gives it to each connection as it is accepted. A
// connection already open keeps the one it was given.

#include <string>

#include "tools/gateway/lib/TlsFiles.h"

// GLib's and GStreamer's types, declared as their headers do.
typedef struct _GMainContext GMainContext;
typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;

namespace gateway {

// Serves `server` over TLS with `pem`: its authentication (a new one that
// lets every client in with `role` when it has none) gets the certificate,
// and `factory` lets `role` in. Before the server runs. False, with the
// reason in `error`, when GLib cannot use the certificate.
bool ServeRtspTls(GstRTSPServer* server, GstRTSPMediaFactory* factory, const char* role,
                  const TlsPem& pem, std::string& error);

// The renewed certificate for the connections that `server` accepts from
// now on, set on its own thread (the one running `context`). False, with
// the reason in `error`, when GLib cannot use it; the one in use stays.
bool RenewRtspTls(GstRTSPServer* server, GMainContext* context, const TlsPem& pem,
                  std::string& error);

}  // namespace gateway
