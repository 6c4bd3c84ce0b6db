/*
 * Turns each IPv4 address's run of failed passwords into a time before which it is held up.
 * Failed() raises the count and sets that time, Remaining() reads it and changes nothing, and
 * Succeeded() erases the entry. Nothing here waits or refuses: the caller passes in the time and
 * acts on the answer.
 */
#include "tools/gateway/lib/GuessPenalty.h"

#include <algorithm>

namespace gateway {

GuessPenalty::Clock::duration GuessPenalty::Remaining(in_addr address,
                                                      Clock::time_point now) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_table.find(address.s_addr);
    // An entry whose delay is over stays in the table, so that the next failure goes on from its
    // count.
    if (it == m_table.end() || it->second.until <= now) {
        return Clock::duration::zero();
    }
    return it->second.until - now;
}

void GuessPenalty::Failed(in_addr address, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(address.s_addr);
    if (it == m_table.end()) {
        if (m_table.size() >= kAddresses) {
            // The stalest goes: an old failure says the least about who
            // guesses now. (A scan, but only when the table is full.)
            std::uint32_t stalest = 0;
            Clock::time_point oldest = Clock::time_point::max();
            for (const auto& [key, entry] : m_table) {
                if (entry.last < oldest) {
                    oldest = entry.last;
                    stalest = key;
                }
            }
            m_table.erase(stalest);
        }
        it = m_table.emplace(address.s_addr, Entry{}).first;
    }
    Entry& entry = it->second;
    if (now - entry.last > kForgetAfter) {
        entry.failures = 0;
    }
    entry.failures = std::min(entry.failures + 1, 32U);
    entry.last = now;
    // The third failure gives 100 ms * 4 = 400 ms, the sixth 3.2 s; the seventh's 6.4 s is cut to
    // 4 s.
    const auto delay = std::min<Clock::duration>(
        kFirstDelay * (1LL << std::min(entry.failures - 1, 20U)), kLongestDelay);
    entry.until = now + delay;
}

void GuessPenalty::Succeeded(in_addr address) {
    std::lock_guard lock(m_mutex);
    m_table.erase(address.s_addr);
}

std::size_t GuessPenalty::size() const {
    std::lock_guard lock(m_mutex);
    return m_table.size();
}

}  // namespace gateway
