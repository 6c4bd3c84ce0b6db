/*
 * Judges one picture per call and answers with a shift only on a call that fills a window.
 */
#include "output/TickPhase.h"

#include <algorithm>

namespace velunor {

CTickPhase::CTickPhase(Nanos tickPeriod, Nanos margin, Nanos hysteresis)
    : m_period(tickPeriod), m_margin(margin), m_hysteresis(hysteresis) {}

CTickPhase::Nanos CTickPhase::Feed(Nanos tickTime, Nanos arrivalTime, std::uint64_t picture) {
    // Worked out before the next two assignments overwrite the previous picture's number and
    // arrival.
    const bool follows =
        m_last != 0 && picture == m_last + 1 && arrivalTime - m_lastArrival <= kMaxPictureSpacing;
    m_last = picture;
    m_lastArrival = arrivalTime;
    const Nanos wait = tickTime - arrivalTime;
    if (picture == 0 || arrivalTime <= Nanos::zero() || wait >= m_period || wait <= -m_period) {
        m_count = 0;  // not a picture that this tick's phase can be judged by
        return Nanos::zero();
    }
    if (!follows) {
        m_count = 0;
    }
    m_smallest = m_count == 0 ? wait : std::min(m_smallest, wait);
    if (++m_count < kWindowPictures) {
        return Nanos::zero();
    }
    m_count = 0;
    if (m_smallest <= m_margin + m_hysteresis) {
        return Nanos::zero();
    }
    // With the default margin and hysteresis, a smallest wait of 0.65 ms returns 0.5 ms; exactly
    // 0.25 ms already returned zero above.
    return m_smallest - m_margin;
}

}  // namespace velunor
