/*
 * Counts, on a thread of its own, the frames that reach a set of registered viewers, so that a
 * test can compare them with the ticks it saw. The calls go Join, Start, OpenWindow, Stop: Read
 * builds its poll list once, when it starts, so no viewer may be added while it runs. What changes
 * while both threads run is the window start, the stop flag and the counters, all atomic.
 */
#include "tests/faults/kit/StreamingViewers.h"

#include <poll.h>

#include <chrono>

namespace velunor::faults {

namespace {

using namespace std::chrono_literals;

// Room for about 80 frames (half a second of ticks); forced when the
// process may, so a stalled reader thread loses nothing for that long.
constexpr int kReceiveBuffer = 4 << 20;

}  // namespace

// Needed when a test returns early: destroying a thread that is still joinable ends the process.
StreamingViewers::~StreamingViewers() {
    Stop();
}

std::string StreamingViewers::Join(RelayHost& relay, int count) {
    for (int i = 0; i < count; ++i) {
        auto v = std::make_unique<Viewer>();
        if (!v->tcp.Open(relay.tcpPort(), kHostA)) {
            return "a streaming viewer cannot connect";
        }
        Viewer& viewer = *v;
        if (!relay.PumpUntil([&] { return viewer.tcp.Poll() && viewer.tcp.HelloSlot(); }, 2s)) {
            return "a streaming viewer got no hello";
        }
        viewer.slot = *viewer.tcp.HelloSlot();
        if (!viewer.udp.Open(kHostA, kReceiveBuffer)) {
            return "a streaming viewer has no socket";
        }
        // Taken before registering, so the wait is for a rise even when others are registered
        // already.
        const int registered = relay.RegisteredSlots();
        viewer.udp.Register(relay.udpPort(), viewer.slot);
        if (!relay.PumpUntil([&] { return relay.RegisteredSlots() > registered; }, 2s)) {
            return "a streaming viewer's registration was not taken";
        }
        m_viewers.push_back(std::move(v));
    }
    return "";
}

void StreamingViewers::Start() {
    // Cleared before the thread exists; left set by an earlier Stop, it would end Read at once.
    m_stop = false;
    m_reader = std::thread([this] { Read(); });
}

void StreamingViewers::OpenWindow(std::uint64_t ticksNow) {
    m_windowStart = ticksNow;
}

void StreamingViewers::Stop() {
    if (!m_reader.joinable()) {
        return;
    }
    std::this_thread::sleep_for(100ms);  // frames already sent are on their way
    m_stop = true;
    m_reader.join();
}

std::vector<int> StreamingViewers::slots() const {
    std::vector<int> out;
    for (const auto& v : m_viewers) {
        out.push_back(v->slot);
    }
    return out;
}

void StreamingViewers::Read() {
    std::vector<pollfd> fds;
    for (const auto& v : m_viewers) {
        fds.push_back({v->udp.fd(), POLLIN, 0});
    }
    std::vector<std::uint8_t> payload;
    while (!m_stop) {
        // The 10 ms limit also bounds how long a quiet reader takes to notice m_stop.
        if (::poll(fds.data(), fds.size(), 10) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            // One datagram at a time, to see each one's tick number.
            for (;;) {
                if (m_viewers[i]->udp.DrainOne(&payload) <= 0) {
                    break;
                }
                if (payload.size() != 49152) {
                    ++m_viewers[i]->others;
                    continue;
                }
                ++m_viewers[i]->frames;
                std::uint64_t tick = 0;
                // Lowest byte first: 2C 01 00 00 is tick 300, which counts with a window start of
                // 299 but not of 300. Until OpenWindow the start is the largest value, so nothing
                // counts.
                for (int b = 3; b >= 0; --b) {
                    tick = (tick << 8) | payload[b];
                }
                if (tick > m_windowStart.load()) {
                    ++m_viewers[i]->inWindow;
                }
            }
        }
    }
}

}  // namespace velunor::faults
