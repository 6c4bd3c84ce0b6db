#pragma once
// A Client on a thread of its own, for the window, the benchmark and the
// tests that run the relay on their main thread.
//
// Threads: Start() and Stop() on the owner's thread; the client runs on the
// worker thread, which also calls the frame handler. Snapshot() and
// CopyPicture() may be called from any thread: m_mutex guards the published
// state and the newest picture.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/viewer/lib/Client.h"

namespace viewer {

struct ClientSnapshot {
    Phase phase = Phase::Connecting;
    int slot = -1;
    ClientStats stats;
    std::string error;
    int receiveBufferBytes = 0;
    bool receiveBufferTooSmall = false;
};

class ClientThread {
public:
    // `onFrame` runs on the worker thread for every frame, before the
    // picture is published.
    explicit ClientThread(ClientOptions options, Client::FrameHandler onFrame = {});
    ~ClientThread();
    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;

    // Resolves the host on the calling thread and starts the worker. False,
    // with the reason in Snapshot().error, when the host cannot be resolved.
    bool Start();
    // Ends the worker (within one poll interval) and joins it. Idempotent.
    void Stop();

    ClientSnapshot Snapshot() const;
    // Copies the newest picture when it is newer than `serial` and updates
    // `serial`; false when there is none newer.
    bool CopyPicture(std::array<std::uint8_t, kPictureBytes>& out, std::uint64_t& serial) const;

private:
    void Run();
    void Publish();

    Client m_client;  // used by the worker thread only, once Start() has run
    Client::FrameHandler m_onFrame;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    ClientSnapshot m_snapshot;                            // guarded by m_mutex
    std::array<std::uint8_t, kPictureBytes> m_picture{};  // guarded by m_mutex
    std::uint64_t m_pictureSerial = 0;                    // guarded by m_mutex
};

}  // namespace viewer
