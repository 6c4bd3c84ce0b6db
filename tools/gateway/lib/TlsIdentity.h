#pragma once
// One certificate chain and its private key, loaded into GnuTLS for the
// web server's handshakes; immutable once loaded, shared by the
// connections whose handshake used it (see HttpsIdentity).

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/gateway/lib/TlsFiles.h"

namespace gateway {

class TlsIdentity {
public:
    // The chain and key of `pem`; nothing, with the reason in `error`, when
    // either does not parse or the key is not the certificate's.
    static std::shared_ptr<const TlsIdentity> Load(const TlsPem& pem, std::string& error);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    // For GnuTLS's certificate callback: borrowed while this lives.
    gnutls_pcert_st* chain() const { return const_cast<gnutls_pcert_st*>(m_chain.data()); }
    unsigned chainLength() const { return static_cast<unsigned>(m_chain.size()); }
    gnutls_privkey_t key() const { return m_key; }

    // The server certificate's serial number, in hex, and its end of
    // validity (seconds since the epoch), for the log.
    const std::string& serial() const { return m_serial; }
    long long expires() const { return m_expires; }

private:
    TlsIdentity() = default;

    std::vector<gnutls_pcert_st> m_chain;
    gnutls_privkey_t m_key = nullptr;
    std::string m_serial;
    long long m_expires = 0;
};

}  // namespace gateway
