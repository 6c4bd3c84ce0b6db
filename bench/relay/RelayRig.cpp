#include "bench/relay/RelayRig.h"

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
    m_host.FrameTick();
    const auto end = Clock::now();
    if (m_ticks.size() < m_ticks.capacity()) {
        m_ticks.push_back(Tick{start, end - start});
    }
    if (start >= m_quitAt) {
        m_quitAt = Clock::time_point::max();
        win::PostQuitMessage(0);
    }
}

}  // namespace relaybench
