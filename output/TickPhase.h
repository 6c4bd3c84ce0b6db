#pragma once
// The phase rule of the frame tick: where to place the ticks against the
// camera's pictures so that a picture waits as little as it can for the tick
// that takes it.
//
// A camera and the tick both keep absolute schedules, and the camera's
// period is not a multiple of the tick's, so relative to the ticks the
// pictures fall at a few offsets that repeat (a 33.333 ms camera against
// 6 ms ticks: nine offsets 0.667 ms apart, every 300 ms). A picture's wait,
// from its arrival in the frame store to the tick that takes it, is then
// d + k * 0.667 ms, and only d, set by the phase between the two schedules,
// can be chosen: the rule keeps it just above the arrival's jitter.
//
// It is fed once per new picture with the tick's time (when it packed the
// picture) and the picture's arrival time,
// and keeps the smallest wait over a window of kWindowPictures pictures in a
// row, which covers the cycle of offsets three times over at 30 pictures a
// second. When the window is full it starts a new one, and if its smallest
// wait was more than margin + hysteresis it asks for the ticks to come
// earlier by (smallest - margin). After such a shift the smallest wait is
// about the margin; a camera that drifts against our clock moves it by a few
// tens of microseconds a second, and the rule follows once the drift has
// grown past the hysteresis (a camera that drifts the other way pushes its
// nearest picture past a tick, and the next offset becomes the nearest).
//
// Margin and hysteresis, by measurement (bench_relay and bench_relay_window,
// the virtual camera at 30 a second, bench/README.md): the wait of the
// nearest picture varies by about a tenth of a millisecond from picture to
// picture (the camera's drawing and copy, the tick's wake-up). A margin of
// 0.15 ms keeps the nearest picture ahead of its tick; a hysteresis of
// 0.1 ms keeps the rule from chasing that jitter.
//
// What never shifts the ticks: a wait of a whole tick period or more either
// way (a stalled tick, a stale picture), a gap in the picture numbers (a
// picture no tick took), or a pause between two pictures of more than
// kMaxPictureSpacing (a camera lost and back, whose phase is new): each of
// these starts a new window. A shift is always less than one tick period.
//
// Threads: the main thread, which runs the ticks; the class is plain data
// and calls nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velunor {

class CTickPhase {
public:
    using Nanos = std::chrono::nanoseconds;

    static constexpr Nanos kMargin = std::chrono::microseconds(150);
    static constexpr Nanos kHysteresis = std::chrono::microseconds(100);
    static constexpr std::size_t kWindowPictures = 30;
    static constexpr Nanos kMaxPictureSpacing = std::chrono::milliseconds(250);

    // `tickPeriod`: the timer's period. margin + hysteresis below it.
    explicit CTickPhase(Nanos tickPeriod, Nanos margin = kMargin, Nanos hysteresis = kHysteresis);

    // One new picture, as a tick packed it: the tick's time and the picture's
    // arrival (both on the steady clock, nanoseconds since its epoch) and the
    // picture's number (FrameStore::m_nPicture). Returns how much earlier the
    // ticks should come: zero for no shift, else less than one tick period.
    Nanos Feed(Nanos tickTime, Nanos arrivalTime, std::uint64_t picture);

    // Forgets the window so far, as after the timer was set anew: the next
    // picture starts a new one.
    void Restart() { m_count = 0; }

private:
    Nanos m_period;
    Nanos m_margin;
    Nanos m_hysteresis;
    std::size_t m_count = 0;   // pictures in the window
    Nanos m_smallest{};        // their smallest wait (when m_count > 0)
    std::uint64_t m_last = 0;  // the number of the picture fed last (0: none)
    Nanos m_lastArrival{};     // and its arrival
};

}  // namespace velunor
