#pragma once
// The relay's event lines on stderr: one line per viewer event, in a fixed
// shape that a person can read and a script can parse, and one summary line
// with a count for events that can come in floods. Every line starts with
// "velunor: ". The lines (README, "Log lines"):
//
//   velunor: viewer <a.b.c.d>:<port> took slot <n>
//   velunor: slot <n> registered UDP port <port>
//   velunor: slot <n> left (connection closed)
//   velunor: slot <n> left (connection reset)
//   velunor: slot <n> left (error <code>)
//   velunor: slot <n> freed (host gone: keep-alive)
//   velunor: full house: a viewer waits
//   velunor: junk datagrams ignored: <count>
//   velunor: registrations refused: <count>
//   velunor: junk on viewer connections ignored: <count>
//   velunor: viewer event lines held back: <count>
//
// A summary line's count is the number of such events since the previous
// line of its kind; a kind writes at most one line every 10 s (the first
// event of a quiet spell at once, the rest when the 10 s are up, from the
// frame tick's Poll or, at the latest, when the log goes). The viewer lines
// are limited too (a burst of 64, then one a second on average): beyond
// that they are counted in "viewer event lines held back". So no sequence
// of datagrams or connections can make the log grow faster than a few lines
// a second.
//
// Threads: each log belongs to one endpoint and is used on its thread (the
// main thread). The quiet switch is process-wide and may be set from any
// thread, normally once at start-up.

#include <chrono>
#include <cstdint>

#include "net/LineBucket.h"
#include "net/RelayCounters.h"
#include "platform/sock/WinSock.h"

namespace velunor {

class CRelayLog {
public:
    using Clock = std::chrono::steady_clock;
    // The shortest time between two summary lines of one kind.
    static constexpr std::chrono::seconds kSummaryPeriod{10};
    // The viewer lines written in a burst, and how often one more is allowed.
    static constexpr int kLineBurst = 64;
    static constexpr std::chrono::seconds kLineRefill{1};

    CRelayLog();
    // Writes the counts that wait for their summary line.
    ~CRelayLog();
    CRelayLog(const CRelayLog&) = delete;
    CRelayLog& operator=(const CRelayLog&) = delete;

    // A viewer connection from `peer` took slot `slot`.
    void ViewerTookSlot(const ws::SOCKADDR_IN& peer, int slot);
    // Slot `slot`'s registered address is about to become `source`: a line
    // when the address changes (a repeated registration writes none).
    void Registration(int slot, const ws::SOCKADDR_IN& before, const ws::SOCKADDR_IN& source);
    // Slot `slot` was freed by its connection's close event with this error
    // (0, WSAECONNRESET, WSAETIMEDOUT from keep-alive, or another).
    void SlotClosed(int slot, int error);
    // A connection waits because every slot is busy.
    void FullHouse();

    // Counted and summarised.
    void JunkDatagram();
    void RefusedRegistration();
    void JunkRead();

    // Writes the summary lines that are due. Cheap when nothing is counted;
    // the endpoint calls it from every frame tick.
    void Poll();

    // Only start failures: the event and summary lines are not written, nor
    // the camera's (the layer's switch, win::SetEventLinesQuiet).
    static void SetQuiet(bool quiet);
    static bool Quiet();

    // Where the counted events (junk, refusals, full houses, joins, held-back
    // lines) are also added up for the metrics; null (the default): nowhere.
    void SetCounters(RelayCounters* counters) { m_pCounters = counters; }

    // For tests: the clock the log reads (Clock::now by default).
    void SetClockForTest(Clock::time_point (*now)()) { m_now = now; }

private:
    struct Counter {
        const char* what;          // the summary line's text before the count
        std::uint64_t count = 0;   // events since the last line
        Clock::time_point last{};  // when the last line was written
        bool written = false;      // a line of this kind was ever written
    };

    // A viewer line, or a count in m_heldBack when the burst is used up.
    void EventLine(const char* text);
    void Count(Counter& counter);
    void PollOne(Counter& counter, Clock::time_point now, bool force);

    // Adds one to the counter of the metrics, when there are any.
    void Tally(std::atomic<std::uint64_t> RelayCounters::*counter);

    Clock::time_point (*m_now)();
    RelayCounters* m_pCounters = nullptr;  // not owned; null: nothing tallied
    Counter m_junkDatagrams{"junk datagrams ignored"};
    Counter m_refused{"registrations refused"};
    Counter m_junkReads{"junk on viewer connections ignored"};
    Counter m_heldBack{"viewer event lines held back"};
    LineBucket m_lines;       // the viewer lines that may be written now
    std::uint64_t m_pending;  // sum of the counters' counts
};

}  // namespace velunor
