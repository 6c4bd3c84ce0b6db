#pragma once
// The gateway's web server, on libmicrohttpd: the page (/), the MJPEG
// stream (/stream.mjpg), the snapshots (/snapshot.jpg, /snapshot.png) and
// the figures (/stats.json).
//
// Every stream client has a queue one picture long: when it has been sent
// the picture it was given, it is given the newest one there is then, so a
// client that reads slowly gets fewer pictures and never holds anything up.
// A client with nothing new to send is suspended (it costs nothing) until
// the next picture resumes it.
//
// Threads: the server's one thread (libmicrohttpd's, epoll) runs every
// request and stream; OnPicture() runs on the publishing thread; Start()
// and Stop() on the owner's. m_mutex guards the stream clients' list and
// their state; m_resumeMutex is held while suspended clients are resumed,
// so that Stop() cannot take the server away under OnPicture(). Lock order:
// m_resumeMutex, then m_mutex, then the hub's lock. libmicrohttpd is called
// under m_mutex only from its own thread (to suspend).

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/HttpsIdentity.h"
#include "tools/gateway/lib/PictureHub.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace gateway {

struct HttpOptions {
    in_addr address{};  // INADDR_ANY unless restricted
    std::uint16_t port = 8080;
    int maxClients = 64;
    std::optional<Credentials> credentials;  // basic authentication on every path when set
    std::shared_ptr<HttpsIdentity> tls;      // HTTPS when set
};

struct HttpCounts {
    int clients = 0;                 // open connections
    int streams = 0;                 // of which on /stream.mjpg
    std::uint64_t partsSent = 0;     // pictures sent whole to stream clients
    std::uint64_t partsSkipped = 0;  // pictures stream clients were too slow for
    std::uint64_t refused = 0;       // requests answered 503 for the cap on clients
    std::uint64_t slowest = 0;       // how many pictures the furthest behind open stream is behind
};

class HttpServer {
public:
    // `statsJson` gives the body of /stats.json, on the server's thread.
    HttpServer(PictureHub& hub, HttpOptions options, std::function<std::string()> statsJson);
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

private:
    friend struct HttpCallbacks;

    HttpCounts CountsLocked() const;
    // Resumes the suspended streams (the caller holds m_resumeMutex); with
    // `stopping`, marks the server as stopping first, so they end.
    void ResumeWaiting(bool stopping);

    PictureHub& m_hub;
    HttpOptions m_options;
    std::function<std::string()> m_statsJson;
    MHD_Daemon* m_daemon = nullptr;
    std::uint16_t m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<std::uint64_t> m_refused{0};

    std::mutex m_resumeMutex;
    bool m_stopping = false;  // guarded by m_resumeMutex and m_mutex (written under both)

    mutable std::mutex m_mutex;
    std::unordered_set<StreamClient*> m_streams;  // guarded by m_mutex
    std::uint64_t m_partsSent = 0;                // guarded by m_mutex
    std::uint64_t m_partsSkipped = 0;             // guarded by m_mutex
};

}  // namespace gateway
