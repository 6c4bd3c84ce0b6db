#pragma once
// The user and password that last proved right against a stored hash, and
// when: given again within kRememberFor, they are right without the hash
// being worked out again. The pair is kept only as its HMAC-SHA-256 under a
// key drawn at random for this process, never as itself.
//
// Threads: any; m_mutex guards the digest and its time.

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace gateway {

class VerifiedPair {
public:
    static constexpr auto kRememberFor = std::chrono::minutes(10);
    using Clock = std::chrono::steady_clock;

    VerifiedPair();
    VerifiedPair(const VerifiedPair&) = delete;
    VerifiedPair& operator=(const VerifiedPair&) = delete;

    // True when this is the pair remembered, and it proved right less than
    // kRememberFor before `now`. Compared in constant time.
    bool Holds(std::string_view user, std::string_view password, Clock::time_point now) const;
    // This pair proved right at `now`: it replaces the one remembered.
    void Remember(std::string_view user, std::string_view password, Clock::time_point now);

private:
    using Digest = std::array<unsigned char, 32>;
    Digest DigestOf(std::string_view user, std::string_view password) const;

    Digest m_key{};
    mutable std::mutex m_mutex;
    Digest m_digest{};                      // guarded by m_mutex
    std::optional<Clock::time_point> m_at;  // guarded by m_mutex; none: nothing remembered
};

}  // namespace gateway
