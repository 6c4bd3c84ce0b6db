#pragma once
// Slows down password guessing, per client address: after a wrong password
// from an address, the next one from there is not even looked at for a
// while, 0.1 s after the first failure, doubling with each failure that
// follows, up to 4 s. The right password ends the address's penalty (once
// it is looked at again); another address is never held up by it. The
// table is bounded: when it is full, the address whose last failure is
// the oldest is forgotten.
//
// Threads: any; m_mutex guards the table.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace gateway {

class GuessPenalty {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kFirstDelay = std::chrono::milliseconds(100);
    static constexpr auto kLongestDelay = std::chrono::seconds(4);
    // An address without a failure for this long starts again from the
    // first delay.
    static constexpr auto kForgetAfter = std::chrono::minutes(10);
    static constexpr std::size_t kAddresses = 4096;

    // How long a password from `address` is still not looked at (zero: look).
    Clock::duration Remaining(in_addr address, Clock::time_point now) const;
    void Failed(in_addr address, Clock::time_point now);
    void Succeeded(in_addr address);

    std::size_t size() const;

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last;   // the last failure
        Clock::time_point until;  // no look before this
    };

    mutable std::mutex m_mutex;
    std::unordered_map<std::uint32_t, Entry> m_table;  // guarded by m_mutex
};

}  // namespace gateway
