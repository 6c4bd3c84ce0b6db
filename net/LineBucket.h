#pragma once
// How many log lines may be written now: a burst of `burst` lines, then one
// every `refill` on average (a token bucket). What is not written is the
// caller's to count and summarise. The relay's event lines and the
// gateway's library lines are bounded by one each.
//
// Threads: none of its own; the caller keeps each bucket on one thread or
// under its own lock.

#include <algorithm>
#include <chrono>

namespace velunor {

class LineBucket {
public:
    using Clock = std::chrono::steady_clock;

    LineBucket(int burst, Clock::duration refill)
        : m_burst(burst), m_refill(refill), m_tokens(burst) {}

    // Whether a line that comes at `now` may be written; when it may, its
    // token is taken. The first call starts the clock.
    bool Take(Clock::time_point now) {
        if (m_refilled == Clock::time_point{}) {
            m_refilled = now;
        }
        const double refills = std::chrono::duration<double>(now - m_refilled) /
                               std::chrono::duration<double>(m_refill);
        m_tokens = std::min(m_burst, m_tokens + std::max(0.0, refills));
        m_refilled = now;
        if (m_tokens < 1.0) {
            return false;
        }
        m_tokens -= 1.0;
        return true;
    }

private:
    const double m_burst;
    const Clock::duration m_refill;
    double m_tokens;                 // lines that may be written now
    Clock::time_point m_refilled{};  // when m_tokens was last brought up to date
};

}  // namespace velunor
