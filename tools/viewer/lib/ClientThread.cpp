/*
 * Makes a Client that runs on a worker thread observable from others. After each Poll() the worker
 * copies the client's state into m_snapshot, and the frame handler stores each changed picture
 * under a new serial; readers receive copies, taken under m_mutex.
 */
#include "tools/viewer/lib/ClientThread.h"

#include <cstring>

namespace viewer {

namespace {
// How long the worker waits in one poll: the bound on Stop()'s delay.
constexpr std::chrono::milliseconds kPollSlice{20};
}  // namespace

ClientThread::ClientThread(ClientOptions options, Client::FrameHandler onFrame)
    : m_client(std::move(options)), m_onFrame(std::move(onFrame)) {
    // The caller's handler runs before the lock is taken, so it may call Snapshot() without
    // deadlock.
    m_client.SetFrameHandler([this](const FrameView& frame) {
        if (m_onFrame) {
            m_onFrame(frame);
        }
        if (frame.changed) {
            std::lock_guard lock(m_mutex);
            std::memcpy(m_picture.data(), frame.picture.data(), kPictureBytes);
            ++m_pictureSerial;
        }
    });
}

ClientThread::~ClientThread() {
    Stop();
}

bool ClientThread::Start() {
    const bool ok = m_client.Start();
    // Published before the worker exists, so a resolve error is visible even though no thread
    // starts.
    Publish();
    if (ok) {
        m_thread = std::thread([this] { Run(); });
    }
    return ok;
}

void ClientThread::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ClientThread::Run() {
    while (!m_stop.load()) {
        m_client.Poll(kPollSlice);
        // Comes before the check for Failed, so that the final phase and error still get out.
        Publish();
        if (m_client.phase() == Phase::Failed) {
            return;
        }
    }
}

void ClientThread::Publish() {
    std::lock_guard lock(m_mutex);
    m_snapshot.phase = m_client.phase();
    m_snapshot.slot = m_client.slot();
    m_snapshot.stats = m_client.stats();
    if (m_snapshot.error != m_client.error()) {
        m_snapshot.error = m_client.error();
    }
    m_snapshot.receiveBufferBytes = m_client.receiveBufferBytes();
    m_snapshot.receiveBufferTooSmall = m_client.receiveBufferTooSmall();
}

ClientSnapshot ClientThread::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

bool ClientThread::CopyPicture(std::array<std::uint8_t, kPictureBytes>& out,
                               std::uint64_t& serial) const {
    std::lock_guard lock(m_mutex);
    // The serial is 0 until the first picture, so a caller starting with 0 gets false until one
    // arrives.
    if (m_pictureSerial == serial) {
        return false;
    }
    out = m_picture;
    serial = m_pictureSerial;
    return true;
}

}  // namespace viewer
