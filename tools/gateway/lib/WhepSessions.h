#pragma once
// The gateway's WebRTC sessions (WHEP), on GStreamer's webrtcbin: one
// pipeline a session, appsrc (H.264 byte-stream, one access unit a buffer)
// ! rtph264pay ! webrtcbin, fed from the one H.264 encode that every
// client shares (JoinFeed).
//
// A session's life:
// - Open(): the offer (checked, WhepOffer) becomes the remote description,
//   the answer the local one, and the answer is given once ICE gathering is
//   complete (no trickle: every candidate is in it), within kAnswerLimit;
// - once connected (ICE and DTLS), it joins the feed, and sends from the
//   first key frame on (a new subscriber gets one at once); a key frame
//   request from the peer (PLI, FIR) joins the feed anew, which brings one;
// - it ends on Close() (DELETE), when the connection fails or closes, when
//   it stays disconnected for kDisconnectedLimit, when nothing came from the
//   peer for kSilenceLimit (the browser sends RTCP every second or so: a
//   peer that vanished without a word), or when it is not connected within
//   kConnectLimit of its answer. Its slot is free as soon as it ends.
// Session ids are 128 random bits (getrandom), in hex.
//
// Threads: the sessions' main loop runs on a thread of its own, which
// builds, joins and tears down every pipeline; webrtcbin answers on its
// own threads (the answer's callback runs there or on the loop's);
// Open(), Close() and the counts on any thread. m_mutex guards the table.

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

// One access unit of the shared feed as a session takes it: Annex B bytes,
// whether it is a key frame, and what keeps the bytes alive.
struct FeedUnit {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool key = false;
    std::shared_ptr<const void> owner;
};
using FeedSink = std::function<void(const FeedUnit&)>;
// Subscribes `sink` to the feed until the returned handle goes; the sink
// runs on the encoder's thread and must not block.
using JoinFeed = std::function<std::shared_ptr<void>(FeedSink sink)>;

struct WhepAnswer {
    unsigned status = 0;  // 201 with the answer, else the error's
    std::string id;       // the session's, with 201
    std::string text;     // the SDP answer (201), else the one-line reason
};

struct WhepCounts {
    int sessions = 0;           // opening or open now
    int answered = 0;           // of those, answered (what the web server's cap counts)
    std::uint64_t opened = 0;   // answered 201
    std::uint64_t deleted = 0;  // ended by DELETE
    std::uint64_t lost = 0;     // ended for a failed, silent or never connected peer
};

class WhepSessions {
public:
    static constexpr auto kAnswerLimit = std::chrono::seconds(5);
    static constexpr auto kConnectLimit = std::chrono::seconds(15);
    static constexpr auto kDisconnectedLimit = std::chrono::seconds(5);
    static constexpr auto kSilenceLimit = std::chrono::seconds(10);

    WhepSessions(WebRtcOptions options, JoinFeed join);
    ~WhepSessions();
    WhepSessions(const WhepSessions&) = delete;
    WhepSessions& operator=(const WhepSessions&) = delete;

    // Checks the elements (a missing one is named with its package) and
    // starts the loop; false with the reason in `error`.
    bool Start(std::string& error);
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
    JoinFeed m_join;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;  // guarded by m_mutex
    int m_answered = 0;  // sessions in the table that were answered; guarded by m_mutex
    std::atomic<std::uint64_t> m_opened{0};
    std::atomic<std::uint64_t> m_deleted{0};
    std::atomic<std::uint64_t> m_lost{0};
};

}  // namespace gateway
