#pragma once
// The gateway's web server, on libmicrohttpd: the page (/), the MJPEG
// stream (/stream.mjpg), the snapshots (/snapshot.jpg, /snapshot.png), the
// figures (/stats.json), the metrics (/metrics, for Prometheus) and, with
// WebRTC sessions given, WHEP (/whep, /whep/ID).
//
// WHEP: POST /whep with an SDP offer (application/sdp, at most
// kMaxOfferBytes) is checked (WhepOffer), then the request is suspended
// while its session is negotiated (WhepSessions) and resumed with the
// answer: 201, the SDP answer and Location: /whep/ID. DELETE on that ends
// the session; PATCH (trickle ICE) is answered 405: every candidate is in
// the answer. Every /whep response carries the CORS headers (any origin,
// Location exposed, no credentials: a player from another origin sends
// its own Authorization), and the preflight (OPTIONS) is the one request
// answered without a password, with no data.
//
// Every stream client is given, when the picture it was given is out whole,
// the one after it (while the hub still keeps it) or else the newest, so a
// client that reads slowly gets fewer pictures and never holds anything up.
// A client with nothing new to send is suspended (it costs nothing) until
// the next picture resumes it; the watch thread sees a suspended client's
// socket close and resumes it to end at once.
//
// Clients and the cap: a client is a request being served or a WebRTC
// session. The cap (maxClients) counts those; past it requests get 503. A connection that
// has not sent a whole request within kRequestDeadline of opening (or of
// its request before, kept alive) is closed by the watch thread, so
// connections that send nothing, or their headers a byte at a time, take
// no client's place and not for long. The library's own connection limit
// is far above the cap (from the descriptors the process may have).
//
// Passwords: with credentials set, every path asks for them (basic, the
// scheme in any case). A wrong password slows its address down
// (GuessPenalty): during the penalty a password from there is answered 429
// with Retry-After, unlooked-at.
//
// Threads: the library's threads (a pool of up to four, epoll) run every
// request and stream; the watch thread closes slow connections and resumes
// the streams whose client left; OnPicture() runs on the publishing thread;
// Start() and Stop() on the owner's. m_mutex guards the stream clients'
// list and their state; m_peerMutex the connections' records; m_resumeMutex
// is held while suspended clients are resumed, so that Stop() cannot take
// the server away under OnPicture() or the watch thread. Lock order:
// m_resumeMutex, then m_mutex, then the hub's lock; m_peerMutex is taken
// alone, and so is a suspended WHEP request's own lock (its answer comes
// on a thread of the WebRTC sessions, which resumes it under that lock;
// Stop() resumes the ones left under it too). libmicrohttpd is called
// under m_mutex only from its own threads (to suspend).

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/GuessPenalty.h"
#include "tools/gateway/lib/HttpsIdentity.h"
#include "tools/gateway/lib/PictureHub.h"
#include "tools/gateway/lib/WhepSessions.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace gateway {

struct HttpOptions {
    in_addr address{};  // INADDR_ANY unless restricted
    std::uint16_t port = 8080;
    int maxClients = 64;
    std::optional<Credentials> credentials;  // basic authentication on every path when set
    std::shared_ptr<HttpsIdentity> tls;      // HTTPS when set
    WhepSessions* whep = nullptr;            // WHEP at /whep when set; outlives the server
    // A connection without a whole request for this long is closed.
    std::chrono::milliseconds requestDeadline{5000};
};

struct HttpCounts {
    int clients = 0;                 // requests being served now (the cap counts these and
                                     // the WebRTC sessions)
    int connections = 0;             // open connections, requests or not
    int streams = 0;                 // clients of /stream.mjpg
    std::uint64_t partsSent = 0;     // pictures sent whole to stream clients
    std::uint64_t partsSkipped = 0;  // pictures stream clients were too slow for
    std::uint64_t refused = 0;       // requests answered 503 for the cap on clients
    std::uint64_t refusedAuth = 0;   // requests answered 401 (no password, or a wrong one)
    std::uint64_t slowed = 0;  // requests answered 429: their address guessed wrong just before
    std::uint64_t unrequested = 0;  // connections closed for want of a whole request in time
    std::uint64_t bytesSent = 0;    // bodies and stream parts handed to the library
    std::uint64_t slowest = 0;      // how many pictures the furthest behind open stream is behind
};

class HttpServer {
public:
    using Body = std::function<std::string()>;

    // `statsJson` gives the body of /stats.json and `metrics` that of
    // /metrics (none: 404), on the server's threads.
    HttpServer(PictureHub& hub, HttpOptions options, Body statsJson, Body metrics = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens; false with the reason in `error`.
    bool Start(std::string& error);
    // Ends every stream and stops the server. Idempotent.
    void Stop();

    std::uint16_t port() const { return m_port; }  // the bound port, once started
    HttpCounts counts() const;

    // A new picture: resumes the stream clients that wait for one.
    void OnPicture();

    struct StreamClient;
    struct Peer;
    struct Request;
    struct WhepPending;

private:
    friend struct HttpCallbacks;

    // Resumes the suspended streams that `which` picks (the caller holds
    // m_resumeMutex); with `stopping`, marks the server as stopping first,
    // so they end.
    void ResumeWaiting(bool stopping, const std::function<bool(StreamClient&)>& which);
    void Watch();
    void CloseUnrequested(std::chrono::steady_clock::time_point now);

    PictureHub& m_hub;
    HttpOptions m_options;
    Body m_statsJson;
    Body m_metrics;
    GuessPenalty m_penalty;
    MHD_Daemon* m_daemon = nullptr;
    std::uint16_t m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::atomic<std::uint64_t> m_refusedAuth{0};
    std::atomic<std::uint64_t> m_slowed{0};
    std::atomic<std::uint64_t> m_unrequested{0};
    std::atomic<std::uint64_t> m_bytesSent{0};

    std::thread m_watch;
    int m_wakeFd = -1;  // an eventfd, made by Start(): Stop() writes it to end the watch thread

    std::mutex m_resumeMutex;
    bool m_stopping = false;  // guarded by m_resumeMutex and m_mutex (written under both)

    mutable std::mutex m_mutex;
    std::unordered_set<StreamClient*> m_streams;  // guarded by m_mutex
    std::uint64_t m_partsSent = 0;                // guarded by m_mutex
    std::uint64_t m_partsSkipped = 0;             // guarded by m_mutex
    std::uint64_t m_nextStreamId = 1;             // guarded by m_mutex

    std::unordered_set<std::shared_ptr<WhepPending>> m_whepPending;  // guarded by m_mutex

    std::mutex m_peerMutex;
    std::unordered_set<Peer*> m_peers;  // guarded by m_peerMutex, as is their state
};

}  // namespace gateway
