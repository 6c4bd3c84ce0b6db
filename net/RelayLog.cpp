#include "net/RelayLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/EventLines.h"

namespace velunor {

namespace {

// One whole line in one write, so that lines of two programs sharing the
// stream never interleave.
void WriteLine(const char* text) {
    if (win::EventLinesQuiet()) {
        return;
    }
    char line[160];
    const int length = std::snprintf(line, sizeof(line), "velunor: %s\n", text);
    if (length > 0) {
        // snprintf returns the length before any cut, so the write is capped at 159, the most
        // characters the buffer holds before its terminator.
        std::fwrite(line, 1,
                    std::min<std::size_t>(static_cast<std::size_t>(length), sizeof(line) - 1),
                    stderr);
    }
}

unsigned PortOf(const ws::SOCKADDR_IN& address) {
    return ws::ntohs(address.sin_port);
}

}  // namespace

CRelayLog::CRelayLog() : m_now(&Clock::now), m_lines(kLineBurst, kLineRefill), m_pending(0) {}

CRelayLog::~CRelayLog() {
    if (m_pending == 0) {
        return;
    }
    const Clock::time_point now = m_now();
    for (Counter* counter : {&m_junkDatagrams, &m_refused, &m_junkReads, &m_heldBack}) {
        // Forced, because no later Poll will come to write a count still inside its ten seconds.
        PollOne(*counter, now, true);
    }
}

void CRelayLog::SetQuiet(bool quiet) {
    win::SetEventLinesQuiet(quiet);
}

bool CRelayLog::Quiet() {
    return win::EventLinesQuiet();
}

void CRelayLog::Tally(std::atomic<std::uint64_t> RelayCounters::*counter) {
    if (m_pCounters != nullptr) {
        RelayCounters::Add(m_pCounters->*counter);
    }
}

void CRelayLog::ViewerTookSlot(const ws::SOCKADDR_IN& peer, int slot) {
    Tally(&RelayCounters::viewersJoined);
    unsigned char a[4];
    std::memcpy(a, &peer.sin_addr.s_addr, sizeof(a));
    char text[96];
    std::snprintf(text, sizeof(text), "viewer %u.%u.%u.%u:%u took slot %d", a[0], a[1], a[2], a[3],
                  PortOf(peer), slot);
    EventLine(text);
}

void CRelayLog::Registration(int slot, const ws::SOCKADDR_IN& before,
                             const ws::SOCKADDR_IN& source) {
    // Relies on the caller logging before it stores the new address; afterwards both would be
    // equal and no line would appear.
    if (std::memcmp(&before, &source, sizeof(before)) == 0) {
        return;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "slot %d registered UDP port %u", slot, PortOf(source));
    EventLine(text);
}

void CRelayLog::SlotClosed(int slot, int error) {
    char text[64];
    switch (error) {
        case 0:
            std::snprintf(text, sizeof(text), "slot %d left (connection closed)", slot);
            break;
        case ws::WSAECONNRESET:
            std::snprintf(text, sizeof(text), "slot %d left (connection reset)", slot);
            break;
        case ws::WSAETIMEDOUT:
            std::snprintf(text, sizeof(text), "slot %d freed (host gone: keep-alive)", slot);
            break;
        default:
            std::snprintf(text, sizeof(text), "slot %d left (error %d)", slot, error);
            break;
    }
    EventLine(text);
}

void CRelayLog::FullHouse() {
    Tally(&RelayCounters::fullHouse);
    EventLine("full house: a viewer waits");
}

void CRelayLog::JunkDatagram() {
    Tally(&RelayCounters::junkDatagrams);
    Count(m_junkDatagrams);
}

void CRelayLog::RefusedRegistration() {
    Tally(&RelayCounters::refusedRegistrations);
    Count(m_refused);
}

void CRelayLog::JunkRead() {
    Tally(&RelayCounters::junkReads);
    Count(m_junkReads);
}

void CRelayLog::Poll() {
    if (m_pending == 0) {
        return;
    }
    const Clock::time_point now = m_now();
    for (Counter* counter : {&m_junkDatagrams, &m_refused, &m_junkReads, &m_heldBack}) {
        PollOne(*counter, now, false);
    }
}

void CRelayLog::EventLine(const char* text) {
    if (m_lines.Take(m_now())) {
        WriteLine(text);
        return;
    }
    Tally(&RelayCounters::linesHeldBack);
    Count(m_heldBack);
}

void CRelayLog::Count(Counter& counter) {
    ++counter.count;
    ++m_pending;
    PollOne(counter, m_now(), false);
}

void CRelayLog::PollOne(Counter& counter, Clock::time_point now, bool force) {
    // An event at 0 s is written at once as 1; five more by 4 s wait, and a Poll at 10 s writes 5.
    if (counter.count == 0 || (!force && counter.written && now - counter.last < kSummaryPeriod)) {
        return;
    }
    char text[96];
    std::snprintf(text, sizeof(text), "%s: %llu", counter.what,
                  static_cast<unsigned long long>(counter.count));
    WriteLine(text);
    // This also runs when quiet mode drops the line, so events counted while quiet do not turn up
    // in a later summary.
    m_pending -= counter.count;
    counter.count = 0;
    counter.last = now;
    counter.written = true;
}

}  // namespace velunor
