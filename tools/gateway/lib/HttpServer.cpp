#include "tools/gateway/lib/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/gateway/lib/BasicAuth.h"
#include "tools/gateway/lib/Page.h"
#include "tools/gateway/lib/WhepOffer.h"

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRealm = "Velunor";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
// An open connection with nothing to do (a stream whose client reads
// nothing, a kept-alive connection between requests is closed sooner, by
// the request deadline).
constexpr unsigned kIdleTimeoutSeconds = 60;
constexpr std::size_t kStreamBlock = 16 * 1024;
// A stream connection's send buffer: a few pictures, so that a client that
// does not read stops taking pictures soon, instead of having seconds of
// old ones queued in the system for it.
constexpr int kStreamSendBuffer = 64 * 1024;
constexpr unsigned kMaxThreads = 4;
// How often the watch thread looks, at most: the longest a left client or
// an overdue connection waits for it.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
// Connections the library takes at most: far above the cap on clients, so
// that connections that have sent no request cannot keep clients out, and
// at most half of the descriptors the process may have (the relay's link
// and RTSP need theirs).
constexpr unsigned kMinConnections = 256;
constexpr unsigned kMaxConnections = 4096;

// What a response carries besides its body and type.
struct Headers {
    bool close = false;           // Connection: close
    bool cors = false;            // the CORS headers of /whep
    const char* allow = nullptr;  // Allow, with 405
    std::string location{};       // Location, with 201
};

unsigned ConnectionLimit(int maxClients) {
    rlimit files{};
    unsigned limit = kMaxConnections;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        limit = static_cast<unsigned>(std::min<rlim_t>(files.rlim_cur / 2, kMaxConnections));
    }
    return std::max({limit, kMinConnections, static_cast<unsigned>(maxClients) * 2});
}

}  // namespace

// One client of /stream.mjpg: the picture it is being sent and how far.
struct HttpServer::StreamClient {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::uint64_t id = 0;  // the rest is guarded by the server's m_mutex
    int fd = -1;
    std::shared_ptr<const Picture> current;
    std::size_t offset = 0;
    std::uint64_t lastSerial = 0;
    bool suspended = false;
    bool gone = false;  // the watch thread saw its socket close
};

// One open connection: its socket and whether it owes a request.
struct HttpServer::Peer {
    int fd = -1;
    in_addr address{};
    bool waiting = true;      // no request begun since it opened or since the one before ended
    Clock::time_point since;  // when it began waiting
    bool shutDown = false;    // closed for being overdue
};

// One request, from its headers to its end: what the library's calls for
// it share (the library's per-request pointer).
struct HttpServer::Request {
    std::string body;                      // a WHEP offer as it comes
    bool tooLarge = false;                 // more came than an offer may have
    std::shared_ptr<WhepPending> pending;  // a WHEP offer being answered
};

// A WHEP offer while its session is negotiated: the request is suspended
// until the answer comes (or Stop() gives it up). `mutex` guards the rest.
struct HttpServer::WhepPending {
    std::mutex mutex;
    MHD_Connection* connection = nullptr;
    bool suspended = false;
    bool answered = false;
    bool abandoned = false;  // the server stops
    WhepAnswer answer;

    // Resumes the request, once, unless the server has given it up.
    void Resume() {
        if (suspended && !abandoned) {
            suspended = false;
            MHD_resume_connection(connection);
        }
    }
};

// The library's callbacks, with access to the server.
struct HttpCallbacks {
    static HttpServer::Peer* PeerOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<HttpServer::Peer*>(info->socket_context) : nullptr;
    }

    // Connections opened and closed. The library tells a connection's close
    // before it closes the socket, so a socket in m_peers is always still
    // that connection's (the watch thread shuts overdue ones down).
    static void Connection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<HttpServer*>(cls);
        HttpsIdentity::OnConnection(server->m_options.tls.get(), connection, code);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            ++server->m_connections;
            auto* peer = new (std::nothrow) HttpServer::Peer;
            if (peer == nullptr) {
                return;  // untracked: its request is refused (Access)
            }
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                peer->fd = info->connect_fd;
            }
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
                info != nullptr && info->client_addr != nullptr &&
                info->client_addr->sa_family == AF_INET) {
                peer->address = reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr;
            }
            peer->since = Clock::now();
            try {
                std::lock_guard lock(server->m_peerMutex);
                server->m_peers.insert(peer);
            } catch (const std::exception&) {
                delete peer;
                return;
            }
            *socketContext = peer;
            return;
        }
        --server->m_connections;
        auto* peer = static_cast<HttpServer::Peer*>(*socketContext);
        if (peer != nullptr) {
            {
                std::lock_guard lock(server->m_peerMutex);
                server->m_peers.erase(peer);
            }
            delete peer;
            *socketContext = nullptr;
        }
    }

    // A request ended (answered, or its connection closed): it is no
    // client now, and a connection kept alive owes the next one.
    static void Completed(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
        auto* server = static_cast<HttpServer*>(cls);
        auto* request = static_cast<HttpServer::Request*>(*requestContext);
        if (request == nullptr) {
            return;
        }
        *requestContext = nullptr;
        if (request->pending) {
            std::lock_guard lock(server->m_mutex);
            server->m_whepPending.erase(request->pending);
        }
        delete request;
        --server->m_requests;
        if (HttpServer::Peer* peer = PeerOf(connection)) {
            std::lock_guard lock(server->m_peerMutex);
            peer->waiting = true;
            peer->since = Clock::now();
        }
    }

    static ssize_t ReadStream(void* cls, std::uint64_t, char* buf, std::size_t max) {
        auto* client = static_cast<HttpServer::StreamClient*>(cls);
        HttpServer& server = *client->server;
        std::lock_guard lock(server.m_mutex);
        if (server.m_stopping || client->gone) {
            return client->gone ? MHD_CONTENT_READER_END_WITH_ERROR
                                : MHD_CONTENT_READER_END_OF_STREAM;
        }
        if (!client->current || client->offset >= client->current->mjpegPart.size()) {
            // The picture before is out whole: take the next, if there is one.
            auto next = client->lastSerial == 0 ? server.m_hub.Latest()
                                                : server.m_hub.After(client->lastSerial);
            if (!next || next->serial == client->lastSerial) {
                client->suspended = true;
                MHD_suspend_connection(client->connection);
                return 0;
            }
            if (client->current) {
                ++server.m_partsSent;
            }
            if (client->lastSerial != 0) {
                server.m_partsSkipped += next->serial - client->lastSerial - 1;
            }
            client->lastSerial = next->serial;
            client->current = std::move(next);
            client->offset = 0;
        }
        const std::string& part = client->current->mjpegPart;
        const std::size_t n = std::min(max, part.size() - client->offset);
        std::memcpy(buf, part.data() + client->offset, n);
        client->offset += n;
        server.m_bytesSent += n;
        return static_cast<ssize_t>(n);
    }

    // Called by the library once the response is no longer used. The client leaves the set before
    // it is deleted, since ResumeWaiting and CountsLocked follow the pointers in it.
    static void FreeStream(void* cls) {
        auto* client = static_cast<HttpServer::StreamClient*>(cls);
        {
            std::lock_guard lock(client->server->m_mutex);
            client->server->m_streams.erase(client);
        }
        delete client;
    }

    // A body the library copies, with its type and no caching; null when
    // the library fails.
    static MHD_Response* Response(const void* data, std::size_t size, const char* type) {
        MHD_Response* response =
            MHD_create_response_from_buffer(size, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY);
        if (response != nullptr) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
            MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        }
        return response;
    }

    static void AddCors(MHD_Response* response) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, "*");
        MHD_add_response_header(response, "Access-Control-Expose-Headers", "Location");
    }

    static MHD_Result Queue(HttpServer& server, MHD_Connection* connection, unsigned status,
                            const void* data, std::size_t size, const char* type,
                            const Headers& headers = {}) {
        MHD_Response* response = Response(data, size, type);
        if (response == nullptr) {
            return MHD_NO;
        }
        if (headers.close) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        }
        if (headers.cors) {
            AddCors(response);
        }
        if (headers.allow != nullptr) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, headers.allow);
        }
        if (!headers.location.empty()) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, headers.location.c_str());
        }
        const MHD_Result result = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        if (result == MHD_YES) {
            server.m_bytesSent += size;
        }
        return result;
    }

    static MHD_Result QueueText(HttpServer& server, MHD_Connection* connection, unsigned status,
                                const std::string& text, const Headers& headers = {}) {
        return Queue(server, connection, status, text.data(), text.size(), kTextType, headers);
    }

    static MHD_Result Stream(HttpServer& server, MHD_Connection* connection,
                             const HttpServer::Peer& peer) {
        if (peer.fd >= 0) {
            setsockopt(peer.fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer,
                       sizeof kStreamSendBuffer);
        }
        auto client = std::make_unique<HttpServer::StreamClient>();
        client->server = &server;
        client->connection = connection;
        client->fd = peer.fd;
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kStreamBlock, &ReadStream, client.get(), &FreeStream);
        if (response == nullptr) {
            return MHD_NO;
        }
        HttpServer::StreamClient* raw = client.release();  // FreeStream's from here on
        try {
            std::lock_guard lock(server.m_mutex);
            raw->id = server.m_nextStreamId++;
            server.m_streams.insert(raw);
        } catch (const std::exception&) {
            MHD_destroy_response(response);  // frees the client
            return MHD_NO;
        }
        const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);  // the connection holds it; FreeStream runs at its end
        return result;
    }

    enum class Auth { Ok, Asked, Wrong, Slowed };

    static Auth Authorise(HttpServer& server, MHD_Connection* connection,
                          const HttpServer::Peer& peer, Clock::duration& wait) {
        if (!server.m_options.credentials) {
            return Auth::Ok;
        }
        const char* value =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        const auto given = value != nullptr ? ParseBasicAuthorization(value) : std::nullopt;
        if (!given) {
            return Auth::Asked;
        }
        const auto now = Clock::now();
        wait = server.m_penalty.Remaining(peer.address, now);
        if (wait > Clock::duration::zero()) {
            return Auth::Slowed;
        }
        if (server.m_options.credentials->Matches(given->user, given->password)) {
            server.m_penalty.Succeeded(peer.address);
            return Auth::Ok;
        }
        server.m_penalty.Failed(peer.address, now);
        return Auth::Wrong;
    }

    static MHD_Result AskForPassword(HttpServer& server, MHD_Connection* connection, bool cors) {
        ++server.m_refusedAuth;
        constexpr std::string_view kText = "authentication required\n";
        MHD_Response* response = Response(kText.data(), kText.size(), kTextType);
        if (response == nullptr) {
            return MHD_NO;
        }
        if (cors) {
            AddCors(response);
        }
        const MHD_Result result = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
        MHD_destroy_response(response);
        return result;
    }

    static MHD_Result SlowDown(HttpServer& server, MHD_Connection* connection, Clock::duration wait,
                               bool cors) {
        ++server.m_slowed;
        constexpr std::string_view kText =
            "too many wrong passwords from this address: try again later\n";
        MHD_Response* response = Response(kText.data(), kText.size(), kTextType);
        if (response == nullptr) {
            return MHD_NO;
        }
        if (cors) {
            AddCors(response);
        }
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                                std::to_string(std::max<long long>(seconds, 1)).c_str());
        const MHD_Result result =
            MHD_queue_response(connection, MHD_HTTP_TOO_MANY_REQUESTS, response);
        MHD_destroy_response(response);
        return result;
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload,
                             std::size_t* uploadSize, void** requestContext) {
        auto& server = *static_cast<HttpServer*>(cls);
        // Whatever fails for want of memory refuses this one client.
        try {
            auto* request = static_cast<HttpServer::Request*>(*requestContext);
            if (request == nullptr) {
                return Answer(server, connection, url, method, requestContext);
            }
            // The calls after the headers': a WHEP offer's body, its end,
            // and the request resumed with its answer.
            if (*uploadSize > 0) {
                if (request->body.size() + *uploadSize > kMaxOfferBytes) {
                    request->tooLarge = true;
                } else {
                    request->body.append(upload, *uploadSize);
                }
                *uploadSize = 0;
                return MHD_YES;
            }
            if (request->pending) {
                return WhepAnswered(server, connection, *request->pending);
            }
            return WhepOffered(server, connection, *request);
        } catch (const std::exception&) {
            return MHD_NO;
        }
    }

    static bool IsWhepPath(const std::string& path) {
        return path == "/whep" || path.rfind("/whep/", 0) == 0;
    }

    // The preflight of a request from another origin: no data, no password.
    static MHD_Result Preflight(HttpServer& server, MHD_Connection* connection, bool session) {
        MHD_Response* response = Response("", 0, kTextType);
        if (response == nullptr) {
            return MHD_NO;
        }
        AddCors(response);
        MHD_add_response_header(response, "Access-Control-Allow-Methods",
                                session ? "DELETE, PATCH, OPTIONS" : "POST, OPTIONS");
        MHD_add_response_header(response, "Access-Control-Allow-Headers",
                                "Authorization, Content-Type, If-Match");
        MHD_add_response_header(response, "Access-Control-Max-Age", "600");
        if (!session) {
            MHD_add_response_header(response, "Accept-Post", "application/sdp");
        }
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_NO_CONTENT, response);
        MHD_destroy_response(response);
        (void)server;
        return result;
    }

    // A request to /whep or /whep/ID, its password checked.
    static MHD_Result Whep(HttpServer& server, MHD_Connection* connection, const std::string& path,
                           const char* method) {
        const Headers kCors{.cors = true};
        WhepSessions& whep = *server.m_options.whep;
        if (path == "/whep") {
            if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
                return QueueText(server, connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                                 "/whep takes POST (an SDP offer) and OPTIONS\n",
                                 Headers{.cors = true, .allow = "POST, OPTIONS"});
            }
            const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                           MHD_HTTP_HEADER_CONTENT_TYPE);
            if (type == nullptr || !IsSdpType(type)) {
                return QueueText(server, connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                                 "the offer must be application/sdp\n", kCors);
            }
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                             MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length != nullptr && std::strtoull(length, nullptr, 10) > kMaxOfferBytes) {
                return QueueText(
                    server, connection, MHD_HTTP_CONTENT_TOO_LARGE,
                    "the offer is larger than " + std::to_string(kMaxOfferBytes) + " bytes\n",
                    Headers{.close = true, .cors = true});
            }
            return MHD_YES;  // the offer comes next
        }
        const std::string id = path.substr(std::strlen("/whep/"));
        if (!whep.Has(id)) {
            return QueueText(server, connection, MHD_HTTP_NOT_FOUND, "no such session\n", kCors);
        }
        if (std::strcmp(method, MHD_HTTP_METHOD_DELETE) == 0) {
            whep.Close(id);
            return QueueText(server, connection, MHD_HTTP_OK, "the session ended\n", kCors);
        }
        if (std::strcmp(method, MHD_HTTP_METHOD_PATCH) == 0) {
            return QueueText(server, connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                             "no trickle ICE: every candidate is in the answer\n",
                             Headers{.cors = true, .allow = "DELETE, OPTIONS"});
        }
        return QueueText(server, connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                         "a session takes DELETE and OPTIONS\n",
                         Headers{.cors = true, .allow = "DELETE, OPTIONS"});
    }

    // The offer is whole: checked, then the request waits for its answer.
    static MHD_Result WhepOffered(HttpServer& server, MHD_Connection* connection,
                                  HttpServer::Request& request) {
        const Headers kCors{.cors = true};
        if (request.tooLarge) {
            return QueueText(
                server, connection, MHD_HTTP_CONTENT_TOO_LARGE,
                "the offer is larger than " + std::to_string(kMaxOfferBytes) + " bytes\n", kCors);
        }
        std::string reason;
        auto offer = CheckWhepOffer(request.body, reason);
        if (!offer) {
            return QueueText(server, connection, MHD_HTTP_BAD_REQUEST, reason + "\n", kCors);
        }
        auto pending = std::make_shared<HttpServer::WhepPending>();
        pending->connection = connection;
        {
            std::lock_guard lock(server.m_mutex);
            if (server.m_stopping) {
                return QueueText(server, connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                                 "the gateway is stopping\n", kCors);
            }
            server.m_whepPending.insert(pending);
        }
        request.pending = pending;
        {
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) {
                return QueueText(server, connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                                 "the gateway is stopping\n", kCors);
            }
            MHD_suspend_connection(connection);
            pending->suspended = true;
        }
        server.m_options.whep->Open(std::move(*offer), [pending](WhepAnswer answer) {
            std::lock_guard lock(pending->mutex);
            pending->answer = std::move(answer);
            pending->answered = true;
            pending->Resume();
        });
        return MHD_YES;
    }

    static MHD_Result WhepAnswered(HttpServer& server, MHD_Connection* connection,
                                   HttpServer::WhepPending& pending) {
        WhepAnswer answer;
        {
            std::lock_guard lock(pending.mutex);
            if (!pending.answered) {
                return QueueText(server, connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                                 "the gateway is stopping\n", Headers{.cors = true});
            }
            answer = pending.answer;
        }
        if (answer.status != MHD_HTTP_CREATED) {
            return QueueText(server, connection, answer.status, answer.text + "\n",
                             Headers{.cors = true});
        }
        return Queue(server, connection, MHD_HTTP_CREATED, answer.text.data(), answer.text.size(),
                     "application/sdp", Headers{.cors = true, .location = "/whep/" + answer.id});
    }

    static MHD_Result Answer(HttpServer& server, MHD_Connection* connection, const char* url,
                             const char* method, void** requestContext) {
        HttpServer::Peer* peer = PeerOf(connection);
        if (peer == nullptr) {
            return MHD_NO;  // its record could not be made
        }
        // The request's headers are whole: it is a client from now on.
        *requestContext = new HttpServer::Request;
        ++server.m_requests;
        {
            std::lock_guard lock(server.m_peerMutex);
            peer->waiting = false;
        }
        const std::string path = url;
        const bool whep = server.m_options.whep != nullptr && IsWhepPath(path);
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        // A session counts once answered: its offer's request counts until then.
        const int sessions = server.m_options.whep ? server.m_options.whep->counts().answered : 0;
        // A session's DELETE frees a place: the cap never keeps it out.
        const bool ending = whep && std::strcmp(method, MHD_HTTP_METHOD_DELETE) == 0;
        if (!ending && server.m_requests.load() + sessions > server.m_options.maxClients) {
            ++server.m_refused;
            return QueueText(server, connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                             "too many clients: this gateway serves at most " +
                                 std::to_string(server.m_options.maxClients) + "\n",
                             Headers{.close = true, .cors = whep});
        }
        if (whep && std::strcmp(method, MHD_HTTP_METHOD_OPTIONS) == 0) {
            return Preflight(server, connection, path != "/whep");
        }
        Clock::duration wait{};
        switch (Authorise(server, connection, *peer, wait)) {
            case Auth::Ok:
                break;
            case Auth::Asked:
            case Auth::Wrong:
                return AskForPassword(server, connection, whep);
            case Auth::Slowed:
                return SlowDown(server, connection, wait, whep);
        }
        if (whep) {
            return Whep(server, connection, path, method);
        }
        if (!get && !head) {
            return QueueText(server, connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                             "only GET and HEAD\n");
        }
        if (path == "/" || path == "/index.html") {
            const char* page = PageHtml();
            return Queue(server, connection, MHD_HTTP_OK, page, std::strlen(page),
                         "text/html; charset=utf-8");
        }
        if (path == "/stream.mjpg") {
            return Stream(server, connection, *peer);
        }
        if (path == "/stats.json") {
            const std::string json = server.m_statsJson();
            return Queue(server, connection, MHD_HTTP_OK, json.data(), json.size(),
                         "application/json");
        }
        if (path == "/metrics" && server.m_metrics) {
            const std::string text = server.m_metrics();
            return Queue(server, connection, MHD_HTTP_OK, text.data(), text.size(), kMetricsType);
        }
        if (path == "/snapshot.jpg" || path == "/snapshot.png") {
            const auto picture = server.m_hub.Latest();
            if (!picture) {
                return QueueText(server, connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                                 "no picture from the relay yet\n");
            }
            if (path == "/snapshot.jpg") {
                return Queue(server, connection, MHD_HTTP_OK, picture->jpeg.data(),
                             picture->jpeg.size(), "image/jpeg");
            }
            const auto& png = picture->Png();
            if (png.empty()) {
                return QueueText(server, connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                                 "cannot encode the picture\n");
            }
            return Queue(server, connection, MHD_HTTP_OK, png.data(), png.size(), "image/png");
        }
        return QueueText(server, connection, MHD_HTTP_NOT_FOUND, "not found\n");
    }
};

HttpServer::HttpServer(PictureHub& hub, HttpOptions options, Body statsJson, Body metrics)
    : m_hub(hub),
      m_options(std::move(options)),
      m_statsJson(std::move(statsJson)),
      m_metrics(std::move(metrics)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = m_options.address;
    address.sin_port = htons(m_options.port);
    const auto fail = [&](const std::string& why) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &m_options.address, text, sizeof text);
        error = std::string("cannot serve HTTP on ") + text + ":" + std::to_string(m_options.port) +
                ": " + why;
        return false;
    };
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        return fail(std::strerror(errno));
    }
    // A few threads share the connections: a new picture is written to many
    // clients at once rather than one after the other.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1U, kMaxThreads);
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME |
            HttpsIdentity::DaemonFlags(m_options.tls.get()),
        m_options.port, nullptr, nullptr, &HttpCallbacks::Access, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT,
        ConnectionLimit(m_options.maxClients), MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_NOTIFY_CONNECTION,
        &HttpCallbacks::Connection, this, MHD_OPTION_NOTIFY_COMPLETED, &HttpCallbacks::Completed,
        this, MHD_OPTION_ARRAY, HttpsIdentity::DaemonOptions(m_options.tls.get()), MHD_OPTION_END);
    if (m_daemon == nullptr) {
        const int saved = errno;
        close(m_wakeFd);
        m_wakeFd = -1;
        return fail(std::strerror(saved));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info != nullptr ? info->port : m_options.port;
    try {
        m_watch = std::thread([this] { Watch(); });
    } catch (const std::system_error& e) {
        Stop();
        return fail(std::string("cannot start a thread: ") + e.what());
    }
    return true;
}

void HttpServer::Stop() {
    if (m_daemon == nullptr) {
        return;
    }
    if (m_watch.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
        m_watch.join();
    }
    {
        // Every suspended stream is resumed to end: the library must not be
        // stopped with connections suspended.
        std::lock_guard resume(m_resumeMutex);
        ResumeWaiting(true, [](StreamClient&) { return true; });
    }
    // And so is every WHEP offer still waiting for its answer: given up,
    // it is answered 503 (an answer that comes after resumes nothing).
    const auto pending = [this] {
        std::lock_guard lock(m_mutex);
        return std::vector<std::shared_ptr<WhepPending>>(m_whepPending.begin(),
                                                         m_whepPending.end());
    }();
    for (const auto& request : pending) {
        std::lock_guard lock(request->mutex);
        request->Resume();
        request->abandoned = true;
    }
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    close(m_wakeFd);
    m_wakeFd = -1;
}

void HttpServer::OnPicture() {
    std::lock_guard resume(m_resumeMutex);
    ResumeWaiting(false, [](StreamClient&) { return true; });
}

void HttpServer::ResumeWaiting(bool stopping, const std::function<bool(StreamClient&)>& which) {
    std::vector<MHD_Connection*> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = stopping;
        for (StreamClient* client : m_streams) {
            if (client->suspended && which(*client)) {
                client->suspended = false;
                waiting.push_back(client->connection);
            }
        }
    }
    // Outside m_mutex: a suspended connection stays as it is until resumed,
    // so these are all still there.
    for (MHD_Connection* connection : waiting) {
        MHD_resume_connection(connection);
    }
}

void HttpServer::Watch() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> gone;
    for (;;) {
        CloseUnrequested(Clock::now());
        // The suspended streams' sockets: the library does not look at them,
        // so their clients' leaving is seen here.
        fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        ids.clear();
        {
            std::lock_guard lock(m_mutex);
            for (const StreamClient* client : m_streams) {
                if (client->suspended && client->fd >= 0) {
                    fds.push_back(pollfd{client->fd, POLLRDHUP, 0});
                    ids.push_back(client->id);
                }
            }
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(kWatchInterval.count())) <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;  // Stop() woke it
        }
        gone.clear();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                gone.push_back(ids[i - 1]);
            }
        }
        if (gone.empty()) {
            continue;
        }
        // A socket polled may have been resumed, closed and its number taken
        // since: only a stream still suspended, by its id, is ended.
        std::lock_guard resume(m_resumeMutex);
        ResumeWaiting(false, [&](StreamClient& client) {
            if (std::find(gone.begin(), gone.end(), client.id) == gone.end()) {
                return false;
            }
            client.gone = true;
            return true;
        });
    }
}

void HttpServer::CloseUnrequested(Clock::time_point now) {
    std::lock_guard lock(m_peerMutex);
    for (Peer* peer : m_peers) {
        if (peer->waiting && !peer->shutDown && peer->fd >= 0 &&
            now - peer->since >= m_options.requestDeadline) {
            // The library sees the socket end and closes the connection.
            shutdown(peer->fd, SHUT_RDWR);
            peer->shutDown = true;
            ++m_unrequested;
        }
    }
}

HttpCounts HttpServer::counts() const {
    HttpCounts counts;
    {
        std::lock_guard lock(m_mutex);
        counts.streams = static_cast<int>(m_streams.size());
        if (const auto latest = m_hub.Latest()) {
            for (const StreamClient* client : m_streams) {
                if (client->lastSerial != 0) {
                    counts.slowest = std::max(counts.slowest, latest->serial - client->lastSerial);
                }
            }
        }
        counts.partsSent = m_partsSent;
        counts.partsSkipped = m_partsSkipped;
    }
    counts.clients = m_requests.load();
    counts.connections = m_connections.load();
    counts.refused = m_refused.load();
    counts.refusedAuth = m_refusedAuth.load();
    counts.slowed = m_slowed.load();
    counts.unrequested = m_unrequested.load();
    counts.bytesSent = m_bytesSent.load();
    return counts;
}

}  // namespace gateway
