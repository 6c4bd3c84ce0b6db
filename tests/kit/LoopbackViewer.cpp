/*
 * Plays a viewer joining a relay: a TCP connection, the hello that names its slot, then UDP
 * registration under that slot.
 */
#include "tests/kit/LoopbackViewer.h"

#include "platform/win/Pump.h"

namespace testkit {

using namespace std::chrono_literals;

bool LoopbackViewer::Connect(std::uint16_t port) {
    if (!m_tcp.Open(port) || !m_tcp.WaitConnected(2000ms)) {
        return false;
    }
    // The hello arrives once the relay has handled the accept event.
    win::PumpUntil([&] { return !m_tcp.Poll() || m_tcp.received().size() >= 4; }, 5000ms);
    // The pump also ends on a failed Poll or at the time limit, so the hello may still be missing.
    const auto hello = m_tcp.HelloSlot();
    if (!hello) {
        return false;
    }
    slot = *hello;
    return true;
}

bool LoopbackViewer::OpenDatagramSocket() {
    return m_udp.Open(kHostA, 1 << 21);  // room for many frames while ticks run ahead
}

bool LoopbackViewer::Register(std::uint16_t port) {
    if (m_udp.fd() < 0 && !OpenDatagramSocket()) {
        return false;
    }
    // Without a successful Connect `slot` is still -1, so Connect comes first.
    return m_udp.Register(port, slot);
}

std::vector<std::uint8_t> LoopbackViewer::Receive(std::chrono::milliseconds wait) const {
    std::vector<std::uint8_t> datagram;
    // No socket, a timeout and a failed read all give the same empty vector.
    if (m_udp.fd() < 0 || !WaitReadable(m_udp.fd(), wait) || m_udp.DrainOne(&datagram) < 0) {
        return {};
    }
    return datagram;
}

int LoopbackViewer::Drain() const {
    int count = 0;
    while (!Receive(0ms).empty()) {
        ++count;
    }
    return count;
}

}  // namespace testkit
