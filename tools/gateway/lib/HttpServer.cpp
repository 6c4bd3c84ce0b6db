#include "tools/gateway/lib/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/gateway/lib/Page.h"

namespace gateway {

namespace {

constexpr const char* kRealm = "Velunor";
// Connections beyond the cap that are still taken to be told 503; past
// these the library refuses the connection outright.
constexpr int kRefusalRoom = 16;
constexpr unsigned kIdleTimeoutSeconds = 60;
constexpr std::size_t kStreamBlock = 16 * 1024;
// A stream connection's send buffer: a few pictures, so that a client that
// does not read stops taking pictures soon, instead of having seconds of
// old ones queued in the system for it.
constexpr int kStreamSendBuffer = 64 * 1024;
constexpr unsigned kMaxThreads = 4;

MHD_Result Queue(MHD_Connection* connection, unsigned status, const void* data, std::size_t size,
                 const char* type, bool close = false) {
    MHD_Response* response =
        MHD_create_response_from_buffer(size, const_cast<void*>(data), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (close) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result QueueText(MHD_Connection* connection, unsigned status, const std::string& text,
                     bool close = false) {
    return Queue(connection, status, text.data(), text.size(), "text/plain; charset=utf-8", close);
}

}  // namespace

// One client of /stream.mjpg: the picture it is being sent and how far.
struct HttpServer::StreamClient {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::shared_ptr<const Picture> current;  // guarded by the server's m_mutex, as is the rest
    std::size_t offset = 0;
    std::uint64_t lastSerial = 0;
    bool suspended = false;
};

// The library's callbacks, with access to the server.
struct HttpCallbacks {
    static void Connection(void* cls, MHD_Connection* connection, void**,
                           MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<HttpServer*>(cls);
        HttpsIdentity::OnConnection(server->m_options.tls.get(), connection, code);
        server->m_connections += code == MHD_CONNECTION_NOTIFY_STARTED ? 1 : -1;
    }

    static ssize_t ReadStream(void* cls, std::uint64_t, char* buf, std::size_t max) {
        auto* client = static_cast<HttpServer::StreamClient*>(cls);
        HttpServer& server = *client->server;
        std::lock_guard lock(server.m_mutex);
        if (server.m_stopping) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        if (!client->current || client->offset >= client->current->mjpegPart.size()) {
            // The picture before is out whole: take the newest, if it is new.
            auto latest = server.m_hub.Latest();
            if (!latest || latest->serial == client->lastSerial) {
                client->suspended = true;
                MHD_suspend_connection(client->connection);
                return 0;
            }
            if (client->current) {
                ++server.m_partsSent;
            }
            if (client->lastSerial != 0) {
                server.m_partsSkipped += latest->serial - client->lastSerial - 1;
            }
            client->lastSerial = latest->serial;
            client->current = std::move(latest);
            client->offset = 0;
        }
        const std::string& part = client->current->mjpegPart;
        const std::size_t n = std::min(max, part.size() - client->offset);
        std::memcpy(buf, part.data() + client->offset, n);
        client->offset += n;
        return static_cast<ssize_t>(n);
    }

    static void FreeStream(void* cls) {
        auto* client = static_cast<HttpServer::StreamClient*>(cls);
        {
            std::lock_guard lock(client->server->m_mutex);
            client->server->m_streams.erase(client);
        }
        delete client;
    }

    static MHD_Result Stream(HttpServer& server, MHD_Connection* connection) {
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer,
                       sizeof kStreamSendBuffer);
        }
        auto* client = new HttpServer::StreamClient;
        client->server = &server;
        client->connection = connection;
        MHD_Response* response = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kStreamBlock, &ReadStream, client, &FreeStream);
        if (response == nullptr) {
            delete client;
            return MHD_NO;
        }
        {
            std::lock_guard lock(server.m_mutex);
            server.m_streams.insert(client);
        }
        const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);  // the connection holds it; FreeStream runs at its end
        return result;
    }

    static bool Authorised(const HttpServer& server, MHD_Connection* connection) {
        if (!server.m_options.credentials) {
            return true;
        }
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(connection, &password);
        const bool ok = user != nullptr && password != nullptr &&
                        server.m_options.credentials->Matches(user, password);
        if (password != nullptr) {
            std::memset(password, 0, std::strlen(password));
            MHD_free(password);
        }
        if (user != nullptr) {
            MHD_free(user);
        }
        return ok;
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, std::size_t*, void**) {
        auto& server = *static_cast<HttpServer*>(cls);
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
        const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        if (server.m_connections.load() > server.m_options.maxClients) {
            ++server.m_refused;
            return QueueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                             "too many clients: this gateway serves at most " +
                                 std::to_string(server.m_options.maxClients) + "\n",
                             true);
        }
        if (!Authorised(server, connection)) {
            const std::string text = "authentication required\n";
            MHD_Response* response = MHD_create_response_from_buffer(
                text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                    "text/plain; charset=utf-8");
            const MHD_Result result =
                MHD_queue_basic_auth_fail_response(connection, kRealm, response);
            MHD_destroy_response(response);
            return result;
        }
        if (!get && !head) {
            return QueueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
        }
        const std::string path = url;
        if (path == "/" || path == "/index.html") {
            const char* page = PageHtml();
            return Queue(connection, MHD_HTTP_OK, page, std::strlen(page),
                         "text/html; charset=utf-8");
        }
        if (path == "/stream.mjpg") {
            return Stream(server, connection);
        }
        if (path == "/stats.json") {
            const std::string json = server.m_statsJson();
            return Queue(connection, MHD_HTTP_OK, json.data(), json.size(), "application/json");
        }
        if (path == "/snapshot.jpg" || path == "/snapshot.png") {
            const auto picture = server.m_hub.Latest();
            if (!picture) {
                return QueueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                                 "no picture from the relay yet\n");
            }
            if (path == "/snapshot.jpg") {
                return Queue(connection, MHD_HTTP_OK, picture->jpeg.data(), picture->jpeg.size(),
                             "image/jpeg");
            }
            const auto& png = picture->Png();
            if (png.empty()) {
                return QueueText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                                 "cannot encode the picture\n");
            }
            return Queue(connection, MHD_HTTP_OK, png.data(), png.size(), "image/png");
        }
        return QueueText(connection, MHD_HTTP_NOT_FOUND, "not found\n");
    }
};

HttpServer::HttpServer(PictureHub& hub, HttpOptions options, std::function<std::string()> statsJson)
    : m_hub(hub), m_options(std::move(options)), m_statsJson(std::move(statsJson)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = m_options.address;
    address.sin_port = htons(m_options.port);
    // A few threads share the connections: a new picture is written to many
    // clients at once rather than one after the other.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1U, kMaxThreads);
    // The library splits its limit between its threads, which may take new
    // connections unevenly: each gets room for all, and the cap on clients
    // (counted over every thread) is ours.
    const unsigned limit = static_cast<unsigned>(m_options.maxClients + kRefusalRoom) * threads;
    m_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME |
            HttpsIdentity::DaemonFlags(m_options.tls.get()),
        m_options.port, nullptr, nullptr, &HttpCallbacks::Access, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpCallbacks::Connection, this, MHD_OPTION_ARRAY,
        HttpsIdentity::DaemonOptions(m_options.tls.get()), MHD_OPTION_END);
    if (m_daemon == nullptr) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &m_options.address, text, sizeof text);
        error = std::string("cannot serve HTTP on ") + text + ":" + std::to_string(m_options.port) +
                ": " + std::strerror(errno);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info != nullptr ? info->port : m_options.port;
    return true;
}

void HttpServer::Stop() {
    if (m_daemon == nullptr) {
        return;
    }
    {
        // Every suspended stream is resumed to end: the library must not be
        // stopped with connections suspended.
        std::lock_guard resume(m_resumeMutex);
        ResumeWaiting(true);
    }
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

void HttpServer::OnPicture() {
    std::lock_guard resume(m_resumeMutex);
    ResumeWaiting(false);
}

void HttpServer::ResumeWaiting(bool stopping) {
    std::vector<MHD_Connection*> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = stopping;
        for (StreamClient* client : m_streams) {
            if (client->suspended) {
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

HttpCounts HttpServer::counts() const {
    std::lock_guard lock(m_mutex);
    return CountsLocked();
}

HttpCounts HttpServer::CountsLocked() const {
    HttpCounts counts;
    counts.clients = m_connections.load();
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
    counts.refused = m_refused.load();
    return counts;
}

}  // namespace gateway
