/*
 * Turns the PEM texts of a certificate chain and its key into GnuTLS objects, and accepts them
 * only as a matching pair. Load parses the chain, notes the first certificate's serial and expiry,
 * converts the chain to the form handshakes take, imports the key, and compares public key
 * identifiers last. A failure at any step returns null, and the destructor frees what the
 * half-built identity already holds.
 */
#include "tools/gateway/lib/TlsIdentity.h"

#include <gnutls/x509.h>

#include <cstdio>

namespace gateway {

namespace {

// Borrows the text without copying it, so the string must outlive the datum. The cast is there
// because gnutls_datum_t has no const pointer.
gnutls_datum_t Datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned>(text.size())};
}

std::string Why(const std::string& what, int code) {
    return what + ": " + gnutls_strerror(code);
}

// The public key's SHA-256 identifier, to tell whether a key is the one a
// certificate names.
bool KeyId(gnutls_pubkey_t key, std::vector<unsigned char>& id) {
    // The size goes in as the room available and comes back as the length written: 32 for SHA-256.
    // Cutting the vector to it leaves no padding in the comparison.
    id.assign(64, 0);
    std::size_t size = id.size();
    if (gnutls_pubkey_get_key_id(key, GNUTLS_KEYID_USE_SHA256, id.data(), &size) != 0) {
        return false;
    }
    id.resize(size);
    return true;
}

}  // namespace

std::shared_ptr<const TlsIdentity> TlsIdentity::Load(const TlsPem& pem, std::string& error) {
    std::shared_ptr<TlsIdentity> identity(new TlsIdentity);
    const std::string certificateText = "the TLS certificate " + pem.certificatePath;

    gnutls_x509_crt_t* certificates = nullptr;
    unsigned count = 0;
    const gnutls_datum_t certificateData = Datum(pem.certificate);
    int rc = gnutls_x509_crt_list_import2(&certificates, &count, &certificateData,
                                          GNUTLS_X509_FMT_PEM, 0);
    if (rc < 0 || count == 0) {
        // An empty list may come without an error code, so one is supplied for the message.
        error = Why(certificateText + " holds no certificate GnuTLS can read",
                    rc < 0 ? rc : GNUTLS_E_NO_CERTIFICATE_FOUND);
        return nullptr;
    }
    unsigned char serial[64];
    std::size_t serialSize = sizeof serial;
    // A serial that cannot be read stays empty and does not fail the load. The bytes 0a ff become
    // "0aff".
    if (gnutls_x509_crt_get_serial(certificates[0], serial, &serialSize) == 0) {
        for (std::size_t i = 0; i < serialSize; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", serial[i]);
            identity->m_serial += hex;
        }
    }
    identity->m_expires =
        static_cast<long long>(gnutls_x509_crt_get_expiration_time(certificates[0]));
    identity->m_chain.resize(count);
    unsigned imported = count;
    rc = gnutls_pcert_import_x509_list(identity->m_chain.data(), certificates, &imported, 0);
    // The converted chain holds its own data, so the parsed certificates and the array GnuTLS
    // allocated are freed here, before rc is checked, on success and failure alike.
    for (unsigned i = 0; i < count; ++i) {
        gnutls_x509_crt_deinit(certificates[i]);
    }
    gnutls_free(certificates);
    if (rc < 0) {
        // Emptied so that the destructor does not deinitialise entries of a failed import.
        identity->m_chain.clear();
        error = Why("cannot use " + certificateText, rc);
        return nullptr;
    }
    identity->m_chain.resize(imported);

    const std::string keyText = "the TLS key " + pem.keyPath;
    rc = gnutls_privkey_init(&identity->m_key);
    const gnutls_datum_t keyData = Datum(pem.key);
    if (rc == 0) {
        // No password is passed, so an encrypted key fails here.
        rc = gnutls_privkey_import_x509_raw(identity->m_key, &keyData, GNUTLS_X509_FMT_PEM, nullptr,
                                            0);
    }
    if (rc < 0) {
        error = Why(keyText + " holds no unencrypted private key GnuTLS can read", rc);
        return nullptr;
    }

    gnutls_pubkey_t fromKey = nullptr;
    std::vector<unsigned char> keyId;
    std::vector<unsigned char> certificateId;
    // The steps stop at the first that fails, and a failure in any of them counts as a mismatch.
    // Only the first certificate is compared, so the server's own must lead the file.
    const bool same = gnutls_pubkey_init(&fromKey) == 0 &&
                      gnutls_pubkey_import_privkey(fromKey, identity->m_key, 0, 0) == 0 &&
                      KeyId(fromKey, keyId) && KeyId(identity->m_chain[0].pubkey, certificateId) &&
                      keyId == certificateId;
    if (fromKey != nullptr) {
        gnutls_pubkey_deinit(fromKey);
    }
    if (!same) {
        error = keyText + " is not the key of " + certificateText + " (its first certificate)";
        return nullptr;
    }
    return identity;
}

TlsIdentity::~TlsIdentity() {
    for (gnutls_pcert_st& certificate : m_chain) {
        gnutls_pcert_deinit(&certificate);
    }
    if (m_key != nullptr) {
        gnutls_privkey_deinit(m_key);
    }
}

}  // namespace gateway
