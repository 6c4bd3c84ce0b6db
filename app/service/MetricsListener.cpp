#include "app/service/MetricsListener.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "app/service/RelayMetrics.h"
#include "net/StartFailure.h"
#include "net/metrics/MetricsText.h"

namespace velunor {

namespace {

// How long a blocked accept waits before it looks at the stop flag again
// (Stop also wakes it at once).
constexpr ws::DWORD kAcceptWakeMs = 500;
// After the answer, how long the rest of a request is read and dropped (in
// all), so that the close is not a reset that could cut the answer short.
constexpr ws::DWORD kDrainMs = 200;

void SetTimeout(ws::SOCKET s, int option, ws::DWORD milliseconds) {
    ws::setsockopt(s, ws::SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds),
                   sizeof(milliseconds));
}

using Clock = std::chrono::steady_clock;

// One receive that waits no later than `deadline` (then SOCKET_ERROR with
// WSAEWOULDBLOCK).
int ReceiveBefore(ws::SOCKET s, char* buffer, int length, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        ws::WSASetLastError(ws::WSAEWOULDBLOCK);
        return ws::SOCKET_ERROR;
    }
    SetTimeout(s, ws::SO_RCVTIMEO, static_cast<ws::DWORD>(left));
    return ws::recv(s, buffer, length, 0);
}

void SendAll(ws::SOCKET s, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int sent = ws::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (sent <= 0) {
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

std::string Response(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// Where the request's headers end in `request`, or npos.
std::size_t HeadersEnd(std::string_view request) {
    const std::size_t crlf = request.find("\r\n\r\n");
    const std::size_t lf = request.find("\n\n");
    return crlf < lf ? crlf : lf;
}

// The answer to a whole request head.
std::string AnswerTo(std::string_view head, const RelayMetrics& metrics) {
    const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
    const std::size_t space = line.find(' ');
    const std::size_t second = line.find(' ', space + 1);
    if (space == std::string_view::npos || second == std::string_view::npos ||
        line.substr(second + 1).rfind("HTTP/", 0) != 0) {
        return Response("400 Bad Request", "text/plain", "bad request\n");
    }
    const std::string_view method = line.substr(0, space);
    std::string_view target = line.substr(space + 1, second - space - 1);
    target = target.substr(0, target.find('?'));
    if (method == "GET" && target == "/metrics") {
        return Response("200 OK", metrics::kContentType, RenderRelayMetrics(metrics));
    }
    return Response("404 Not Found", "text/plain", "not found: only GET /metrics\n");
}

}  // namespace

CMetricsListener::CMetricsListener(const RelayMetrics& metrics)
    : m_metrics(metrics), m_socket(0), m_started(false), m_stopping(false), m_connection(0) {}

CMetricsListener::~CMetricsListener() {
    Stop();
}

bool CMetricsListener::Start(const MetricsAddress& where) {
    const std::string step = "cannot listen on metrics port " + std::to_string(where.port);
    ws::WSADATA data{};
    const int result = ws::WSAStartup(ws::MAKEWORD(2, 2), &data);
    if (result != 0) {
        ReportStartFailure("cannot start the socket library", result, 0);
        return false;
    }
    m_started = true;
    m_socket = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
    if (m_socket == ws::INVALID_SOCKET) {
        m_socket = 0;
        ReportStartFailure(step, ws::WSAGetLastError(), where.port);
        return false;
    }
    ws::SOCKADDR_IN address = AnyAddressAt(where.port);
    address.sin_addr.s_addr = ws::htonl(where.address);
    if (ws::bind(m_socket, reinterpret_cast<const ws::SOCKADDR*>(&address), sizeof(address)) ==
            ws::SOCKET_ERROR ||
        ws::listen(m_socket, 16) == ws::SOCKET_ERROR) {
        return AbandonOpening(m_socket, step, where.port);
    }
    SetTimeout(m_socket, ws::SO_RCVTIMEO, kAcceptWakeMs);
    try {
        m_thread = std::thread(&CMetricsListener::Serve, this);
    } catch (const std::system_error&) {
        ws::closesocket(m_socket);
        m_socket = 0;
        std::fprintf(stderr, "velunor: cannot start the metrics thread\n");
        return false;
    }
    return true;
}

void CMetricsListener::Stop() {
    m_stopping.store(true);
    if (m_socket != 0) {
        ws::shutdown(m_socket, ws::SD_BOTH);
    }
    if (const ws::SOCKET connection = m_connection.load(); connection != 0) {
        ws::shutdown(connection, ws::SD_BOTH);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_socket != 0) {
        ws::closesocket(m_socket);
        m_socket = 0;
    }
    if (m_started) {
        ws::WSACleanup();
        m_started = false;
    }
}

void CMetricsListener::Serve() {
    while (!m_stopping.load()) {
        ws::SOCKADDR_IN peer{};
        int peerLength = sizeof(peer);
        const ws::SOCKET connection =
            ws::accept(m_socket, reinterpret_cast<ws::SOCKADDR*>(&peer), &peerLength);
        if (connection == ws::INVALID_SOCKET) {
            const int error = ws::WSAGetLastError();
            if (!m_stopping.load() && error != ws::WSAEWOULDBLOCK && error != ws::WSAEINTR &&
                error != ws::WSAECONNRESET && error != ws::WSAECONNABORTED) {
                // Out of descriptors or buffers, or the listener shut down:
                // a pause, never a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        m_connection.store(connection);
        if (!m_stopping.load()) {
            Answer(connection);
        }
        m_connection.store(0);
        ws::closesocket(connection);
    }
}

void CMetricsListener::Answer(ws::SOCKET connection) {
    SetTimeout(connection, ws::SO_SNDTIMEO, kSendTimeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    char buffer[kMaxRequestBytes];
    int length = 0;
    std::size_t end = std::string_view::npos;
    while (length < kMaxRequestBytes && end == std::string_view::npos) {
        const int received =
            ReceiveBefore(connection, buffer + length, kMaxRequestBytes - length, deadline);
        if (received == 0 || (received < 0 && ws::WSAGetLastError() != ws::WSAEWOULDBLOCK)) {
            return;  // closed, reset or stopped: no answer
        }
        if (received < 0) {
            break;  // too slow
        }
        length += received;
        end = HeadersEnd(std::string_view(buffer, static_cast<std::size_t>(length)));
    }
    if (end == std::string_view::npos) {
        // Too long, or too slow a drip of bytes.
        SendAll(connection,
                Response(length >= kMaxRequestBytes ? "431 Request Header Fields Too Large"
                                                    : "408 Request Timeout",
                         "text/plain", "request refused\n"));
    } else {
        SendAll(connection, AnswerTo(std::string_view(buffer, end), m_metrics));
    }
    ws::shutdown(connection, ws::SD_SEND);
    const Clock::time_point drained = Clock::now() + std::chrono::milliseconds(kDrainMs);
    while (ReceiveBefore(connection, buffer, sizeof(buffer), drained) > 0) {
    }
}

}  // namespace velunor
