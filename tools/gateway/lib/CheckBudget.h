#pragma once
// The share of one core that password hashes may take: a bucket that holds
// at most kBurst of hashing time and fills at kShare of the clock's pace.
// A check is let in while the bucket holds some; what it took is taken out
// after. So wrong passwords, however many and from however many places,
// cost at most a quarter of a core after a burst of half a second, and the
// threads that serve never queue behind a flood of them; the pairs already
// proved right (VerifiedPair) need no hash and pass meanwhile.
//
// Threads: the caller serialises (the process's hash lock).

#include <algorithm>
#include <chrono>

namespace gateway {

class CheckBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kBurst = std::chrono::milliseconds(500);
    static constexpr int kShareDivisor = 4;  // a quarter of the clock's pace

    explicit CheckBudget(Clock::time_point now) : m_last(now) {}

    // Whether a check may run at `now`.
    bool Allows(Clock::time_point now) {
        if (now > m_last) {
            m_left = std::min<Clock::duration>(kBurst, m_left + (now - m_last) / kShareDivisor);
            m_last = now;
        }
        return m_left > Clock::duration::zero();
    }
    // A check took `spent`.
    void Spend(Clock::duration spent) { m_left -= spent; }

private:
    Clock::time_point m_last;
    Clock::duration m_left = kBurst;
};

}  // namespace gateway
