#pragma once
// The web server's TLS: libmicrohttpd asks GnuTLS for the certificate at
// each handshake through a callback, and this answers it with the identity
// in use when the connection was accepted. Use() puts in a renewed one for
// the connections that come after; a connection already open keeps its
// own, which stays loaded until the connection closes.
//
// The web server's hooks: DaemonFlags() and DaemonOptions() (an
// MHD_OPTION_ARRAY) at start, OnConnection() from its connection
// notifications.
//
// Threads: any. The connections' identities are kept in one table for the
// process (the handshake callback is told of nothing but the connection),
// guarded by a mutex of its own; m_mutex guards the identity in use.

#include <microhttpd.h>

#include <memory>
#include <mutex>

#include "tools/gateway/lib/TlsIdentity.h"

namespace gateway {

class HttpsIdentity {
public:
    explicit HttpsIdentity(std::shared_ptr<const TlsIdentity> first);
    ~HttpsIdentity();
    HttpsIdentity(const HttpsIdentity&) = delete;
    HttpsIdentity& operator=(const HttpsIdentity&) = delete;

    // The identity for connections accepted from now on.
    void Use(std::shared_ptr<const TlsIdentity> next);
    std::shared_ptr<const TlsIdentity> current() const;

    // The web server's hooks, for a server with TLS (`tls`) or without
    // (null): its daemon's flags and options (for MHD_OPTION_ARRAY), and
    // its connection notifications (a connection accepted takes the
    // identity in use, a connection closed lets go of its own).
    static unsigned DaemonFlags(const HttpsIdentity* tls);
    static const MHD_OptionItem* DaemonOptions(const HttpsIdentity* tls);
    static void OnConnection(HttpsIdentity* tls, MHD_Connection* connection,
                             MHD_ConnectionNotificationCode code);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const TlsIdentity> m_current;  // guarded by m_mutex
    MHD_OptionItem m_options[2];
};

}  // namespace gateway
