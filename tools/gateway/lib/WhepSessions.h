#pragma once
// The gateway's WebRTC sessions (WHEP), on GStreamer's webrtcbin: one
// pipeline a session, appsrc (H.264 byte-stream, one access unit a buffer)
// ! rtph264pay ! webrtcbin, fed from the one H.264 encode that every
// client shares (H264Feed).
//
// A session's life:
// - Open(): the offer (checked, WhepOffer) becomes the remote description,
//   the answer the local one, and the answer is given once ICE gathering is
//   complete (no trickle: every candidate is in it), within kAnswerLimit;
// - once connected (ICE and DTLS), it subscribes to the feed, which starts
//   it at a key frame within about 100 ms; a key frame request from the
//   peer (PLI, FIR) asks the feed for one (at most every kKeyRequestInterval),
//   and so does a unit dropped for a session that lags (its queue full),
//   which then waits for that key frame;
// - it ends on Close() (DELETE), when the connection fails or closes, when
//   it stays disconnected for kDisconnectedLimit, when nothing came from the
//   peer for kSilenceLimit (the browser sends RTCP every second or so: a
//   peer that vanished without a word), or when it is not connected within
//   kConnectLimit of its answer. Its slot is free as soon as it ends.
// Session ids are 128 random bits (getrandom), in hex.
//
// Threads: the sessions' main loop runs on a thread of its own, which
// builds, subscribes and tears down every pipeline; webrtcbin answers on
// its own threads (the answer's callback runs there or on the loop's); the
// feed's units are pushed on the encoder's thread; Open(), Close() and the
// counts on any thread. m_mutex guards the table; each session's own lock
// guards its state, and another one its appsrc (taken alone, briefly, by
// the encoder's thread).

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/gateway/lib/H264Feed.h"
#include "tools/gateway/lib/WhepOffer.h"

namespace gateway {

struct WebRtcOptions {
    std::string stun;           // stun://HOST:PORT, or none
    std::string turn;           // turn://USER:PASSWORD@HOST:PORT (or turns://), or none
    std::uint16_t minPort = 0;  // the local ports ICE may use; 0 and 0: any
    std::uint16_t maxPort = 0;
    // Gather candidates on this address only (the web server's, when it
    // listens on one); none: on every address.
    std::optional<in_addr> address;
};

struct WhepAnswer {
    unsigned status = 0;  // 201 with the answer, else the error's
    std::string id;       // the session's, with 201
    std::string text;     // the SDP answer (201), else the one-line reason
};

struct WhepCounts {
    int sessions = 0;           // opening or open now
    int answered = 0;           // of those, answered (what the web server's cap counts)
    int alive = 0;              // sessions not yet torn down and freed, ended ones too
    std::uint64_t opened = 0;   // answered 201
    std::uint64_t deleted = 0;  // ended by DELETE
    std::uint64_t lost = 0;     // ended for a failed, silent or never connected peer
};

class WhepSessions {
public:
    static constexpr auto kAnswerLimit = std::chrono::seconds(10);
    static constexpr auto kConnectLimit = std::chrono::seconds(15);
    static constexpr auto kDisconnectedLimit = std::chrono::seconds(5);
    static constexpr auto kSilenceLimit = std::chrono::seconds(10);
    static constexpr auto kKeyRequestInterval = std::chrono::milliseconds(250);

    // `feed` outlives the sessions.
    WhepSessions(WebRtcOptions options, H264Feed& feed);
    ~WhepSessions();
    WhepSessions(const WhepSessions&) = delete;
    WhepSessions& operator=(const WhepSessions&) = delete;

    // Checks the elements (a missing one is named with its package) and
    // starts the loop; false with the reason in `error`.
    bool Start(std::string& error);

    // Why this machine cannot serve WebRTC (the first GStreamer element
    // missing, with its Debian package), or empty when it can.
    static std::string Unavailable();
    // Ends every session. Idempotent.
    void Stop();

    // A new session for `offer`; `done` is called once, on one of the
    // sessions' threads, with the answer or the error.
    void Open(WhepOffer offer, std::function<void(WhepAnswer)> done);
    // Ends the session; false when there is none of that id.
    bool Close(const std::string& id);
    bool Has(const std::string& id) const;
    WhepCounts counts() const;

    struct Session;
    struct Loop;

    // For the sessions' callbacks: takes the session out of the table and
    // tears it down on the loop's thread (`lost`: counted as lost), and
    // runs `work` on the loop's thread.
    void End(const std::string& id, bool lost);
    void Post(std::function<void()> work);

private:
    friend struct Session;
    void Look();  // every kLookInterval, on the loop's thread

    WebRtcOptions m_options;
    H264Feed& m_feed;
    std::unique_ptr<Loop> m_loop;          // made by Start(), before m_accepting is set
    std::atomic<bool> m_accepting{false};  // Open() makes sessions
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;  // guarded by m_mutex
    int m_answered = 0;  // sessions in the table that were answered; guarded by m_mutex
    // Sessions alive (made, not yet freed); shared with each, which may be
    // freed on a library's thread a moment after its teardown.
    std::shared_ptr<std::atomic<int>> m_alive = std::make_shared<std::atomic<int>>(0);
    std::atomic<std::uint64_t> m_opened{0};
    std::atomic<std::uint64_t> m_deleted{0};
    std::atomic<std::uint64_t> m_lost{0};
};

}  // namespace gateway
