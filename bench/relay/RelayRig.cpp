/*
 * Runs a relay host whose tick action is RecordedTick, which times the host's own FrameTick. After
 * a packed picture it may shift the tick schedule, then it stores the figures and ends the message
 * loop once the quit time has come.
 */
#include "bench/relay/RelayRig.h"

#include "output/TickPlacement.h"
#include "platform/win/MessageLoop.h"

namespace relaybench {

RelayRig::RelayRig(velunor::FrameStore* store, std::size_t maxTicks) {
    m_ticks.reserve(maxTicks);
    m_host.UseFrameTick(store);
    m_host.RememberPictures();  // as the main window's tick does
    m_host.SetTickAction([this] { RecordedTick(); });
}

bool RelayRig::Start(std::uint16_t port) {
    return port != 0 ? m_host.Start(port) : m_host.StartOnFreePort();
}

void RelayRig::RecordedTick() {
    const auto start = Clock::now();
    const bool packed = m_host.FrameTick();
    // Taken before the placement and the callback, so neither counts as tick work.
    const auto end = Clock::now();
    const velunor::FrameTickMemory& memory = m_host.tickMemory();
    const Clock::duration wait =
        packed ? std::chrono::nanoseconds(memory.packedTimeNs - memory.pictureTimeNs)
               : Clock::duration::zero();
    if (packed && m_placeTicks &&
        velunor::PlaceTicks(m_phase, memory, m_host.window(), testkit::RelayHost::kTickTimer) >
            std::chrono::nanoseconds::zero()) {
        ++m_shifts;
    }
    if (packed && m_onPacked) {
        m_onPacked(memory);
    }
    // Never grows past the reserved room, so no tick pays for a reallocation; later ticks still
    // run, unrecorded.
    if (m_ticks.size() < m_ticks.capacity()) {
        m_ticks.push_back(Tick{start, end - start, wait, packed});
    }
    if (start >= m_quitAt) {
        // Disarmed first, so later ticks post no second quit.
        m_quitAt = Clock::time_point::max();
        win::PostQuitMessage(0);
    }
}

}  // namespace relaybench
