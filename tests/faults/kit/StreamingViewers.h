#pragma once
// Honest viewers that stay connected and registered while a test torments
// the relay, with a thread of their own that reads their frames and counts,
// for each viewer, the ticks it got out of those it was owed.
//
// Threads: Join, the window and Stop run on the relay's thread (the test's
// main thread); the reader thread only reads the datagram sockets and
// writes the atomic counters. Ownership: the object owns the viewers'
// sockets and its thread, which Stop (or the destructor) ends.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"

namespace velunor::faults {

class StreamingViewers {
public:
    StreamingViewers() = default;
    ~StreamingViewers();
    StreamingViewers(const StreamingViewers&) = delete;
    StreamingViewers& operator=(const StreamingViewers&) = delete;

    // Connects `count` viewers, each registering from its own datagram socket
    // (with a receive buffer big enough for a few hundred milliseconds of
    // frames), and waits until the relay has registered them all. "" or what
    // failed.
    std::string Join(RelayHost& relay, int count);
    // Starts the reader thread.
    void Start();
    // From now on, a frame counts only when its tick is later than the
    // relay's tick count now.
    void OpenWindow(std::uint64_t ticksNow);
    // Waits a little for the frames in flight, then stops the reader.
    void Stop();

    int size() const { return static_cast<int>(m_viewers.size()); }
    // Frames of ticks inside the window that viewer `i` received.
    std::uint64_t received(int i) const { return m_viewers[i]->inWindow.load(); }
    // Every frame-sized datagram viewer `i` received, whatever it carried.
    std::uint64_t frames(int i) const { return m_viewers[i]->frames.load(); }
    // Every other datagram viewer `i` received (no frame: the relay's own
    // registrations, say).
    std::uint64_t others(int i) const { return m_viewers[i]->others.load(); }
    // Slot ids the viewers hold (from their hellos).
    std::vector<int> slots() const;

private:
    struct Viewer {
        TcpViewer tcp;
        UdpViewer udp;
        int slot = -1;
        std::atomic<std::uint64_t> inWindow{0};
        std::atomic<std::uint64_t> frames{0};
        std::atomic<std::uint64_t> others{0};
    };
    void Read();

    std::vector<std::unique_ptr<Viewer>> m_viewers;
    std::atomic<std::uint64_t> m_windowStart{~0ull};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

}  // namespace velunor::faults
