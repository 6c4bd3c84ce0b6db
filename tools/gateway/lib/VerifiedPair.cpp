#include "tools/gateway/lib/VerifiedPair.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>

#include <cstdint>
#include <string>

#include "tools/gateway/lib/Credentials.h"

namespace gateway {

VerifiedPair::VerifiedPair() {
    // Without a random key nothing is ever remembered: a key of zeros would
    // let a digest seen elsewhere stand for the pair.
    if (gnutls_rnd(GNUTLS_RND_KEY, m_key.data(), m_key.size()) != 0) {
        m_key.fill(0);
    }
}

VerifiedPair::Digest VerifiedPair::DigestOf(std::string_view user,
                                            std::string_view password) const {
    // The user's length first, so that no other split of the same bytes
    // gives the same digest.
    std::string message(sizeof(std::uint64_t), '\0');
    const std::uint64_t userSize = user.size();
    memcpy(message.data(), &userSize, sizeof userSize);
    message.append(user);
    message.append(password);
    Digest digest{};
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, m_key.data(), m_key.size(), message.data(), message.size(),
                     digest.data());
    explicit_bzero(message.data(), message.size());
    return digest;
}

bool VerifiedPair::Holds(std::string_view user, std::string_view password,
                         Clock::time_point now) const {
    const Digest given = DigestOf(user, password);
    std::lock_guard lock(m_mutex);
    if (!m_at || now - *m_at >= kRememberFor || now < *m_at) {
        return false;
    }
    return ConstantTimeEqual(
        std::string_view(reinterpret_cast<const char*>(given.data()), given.size()),
        std::string_view(reinterpret_cast<const char*>(m_digest.data()), m_digest.size()));
}

void VerifiedPair::Remember(std::string_view user, std::string_view password,
                            Clock::time_point now) {
    if (m_key == Digest{}) {
        return;
    }
    const Digest digest = DigestOf(user, password);
    std::lock_guard lock(m_mutex);
    m_digest = digest;
    m_at = now;
}

}  // namespace gateway
