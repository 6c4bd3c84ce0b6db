#include "tools/gateway/lib/HttpsIdentity.h"

#include <unordered_map>

namespace gateway {

namespace {

// Every open HTTPS connection of the process and the identity it took.
std::mutex g_connectionsMutex;
std::unordered_map<const MHD_Connection*, std::shared_ptr<const TlsIdentity>>
    g_connections;  // guarded by g_connectionsMutex

// GnuTLS's certificate callback, on a server thread during a handshake.
// libmicrohttpd keeps the connection as the session's pointer. The chain
// and key stay the connection's until it closes: GnuTLS borrows them.
int Retrieve(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*,
             int, gnutls_pcert_st** chain, unsigned* length, gnutls_privkey_t* key) {
    const auto* connection = static_cast<const MHD_Connection*>(gnutls_session_get_ptr(session));
    std::lock_guard lock(g_connectionsMutex);
    const auto found = g_connections.find(connection);
    if (found == g_connections.end() || !found->second) {
        return -1;  // the handshake fails
    }
    *chain = found->second->chain();
    *length = found->second->chainLength();
    *key = found->second->key();
    return 0;
}

}  // namespace

HttpsIdentity::HttpsIdentity(std::shared_ptr<const TlsIdentity> first)
    : m_current(std::move(first)) {
    m_options[0] = {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&Retrieve)};
    m_options[1] = {MHD_OPTION_END, 0, nullptr};
}

HttpsIdentity::~HttpsIdentity() = default;

void HttpsIdentity::Use(std::shared_ptr<const TlsIdentity> next) {
    std::lock_guard lock(m_mutex);
    m_current = std::move(next);
}

std::shared_ptr<const TlsIdentity> HttpsIdentity::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

unsigned HttpsIdentity::DaemonFlags(const HttpsIdentity* tls) {
    return tls != nullptr ? static_cast<unsigned>(MHD_USE_TLS) : 0U;
}

const MHD_OptionItem* HttpsIdentity::DaemonOptions(const HttpsIdentity* tls) {
    static const MHD_OptionItem kNone[] = {{MHD_OPTION_END, 0, nullptr}};
    return tls != nullptr ? tls->m_options : kNone;
}

void HttpsIdentity::OnConnection(HttpsIdentity* tls, MHD_Connection* connection,
                                 MHD_ConnectionNotificationCode code) {
    if (tls == nullptr) {
        return;
    }
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto identity = tls->current();
        std::lock_guard lock(g_connectionsMutex);
        g_connections[connection] = std::move(identity);
        return;
    }
    std::shared_ptr<const TlsIdentity> last;  // let go of outside the lock
    std::lock_guard lock(g_connectionsMutex);
    if (const auto found = g_connections.find(connection); found != g_connections.end()) {
        last = std::move(found->second);
        g_connections.erase(found);
    }
}

}  // namespace gateway
