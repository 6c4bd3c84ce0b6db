#include "tests/gateway/RtspClient.h"

#include <cstdlib>
#include <cstring>

namespace gatewaytest {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string SessionId(const std::string& header) {
    return header.substr(0, header.find(';'));
}

RtspConnection::RtspConnection(std::uint16_t port) : m_fd(ConnectLoopback(port)) {}

RtspConnection::~RtspConnection() {
    Close();
}

void RtspConnection::Close() {
    CloseSocket(m_fd);
}

bool RtspConnection::SendRaw(const std::string& text) {
    return m_fd >= 0 && SendAll(m_fd, text);
}

bool RtspConnection::Fill(Clock::time_point deadline) {
    return ReadMore(m_fd, m_buffer, deadline);
}

void RtspConnection::TakeInterleaved() {
    while (m_buffer.size() >= 4 && m_buffer[0] == '$') {
        const std::size_t length = (static_cast<unsigned char>(m_buffer[2]) << 8) |
                                   static_cast<unsigned char>(m_buffer[3]);
        if (m_buffer.size() < 4 + length) {
            return;
        }
        // Channel 0 carries RTP; the marker is the top bit of its second byte.
        if (m_buffer[1] == 0 && length >= 12 && (static_cast<unsigned char>(m_buffer[5]) & 0x80)) {
            ++m_pictures;
        }
        m_buffer.erase(0, 4 + length);
    }
}

Reply RtspConnection::Request(const std::string& method, const std::string& url,
                              const std::string& headers,
                              const std::optional<std::string>& userPassword,
                              std::chrono::milliseconds limit) {
    std::string request =
        method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n";
    if (userPassword) {
        request += "Authorization: " + BasicAuthorization(*userPassword) + "\r\n";
    }
    request += headers + "\r\n";
    Reply reply;
    if (!SendRaw(request)) {
        return reply;
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        TakeInterleaved();
        const auto end = m_buffer.find("\r\n\r\n");
        if (m_buffer.rfind("RTSP/1.0 ", 0) == 0 && end != std::string::npos) {
            reply.headers = m_buffer.substr(0, end + 2);
            const std::string length = reply.Header("Content-Length");
            const std::size_t bodySize =
                length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
            while (m_buffer.size() < end + 4 + bodySize) {
                if (!Fill(deadline)) {
                    return Reply{};
                }
            }
            reply.status = std::atoi(m_buffer.c_str() + 9);
            reply.body = m_buffer.substr(end + 4, bodySize);
            m_buffer.erase(0, end + 4 + bodySize);
            return reply;
        }
        if (!Fill(deadline)) {
            return Reply{};
        }
    }
}

std::string RtspConnection::Play(const std::string& url,
                                 const std::optional<std::string>& userPassword, int& status) {
    const Reply describe = Request("DESCRIBE", url, "Accept: application/sdp\r\n", userPassword);
    status = describe.status;
    if (status != 200) {
        return "";
    }
    std::string base = describe.Header("Content-Base");
    if (base.empty()) {
        base = url + "/";
    }
    const Reply setup = Request("SETUP", base + "stream=0", kTcpTransport, userPassword);
    status = setup.status;
    if (status != 200) {
        return "";
    }
    const std::string session = SessionId(setup.Header("Session"));
    const Reply play = Request("PLAY", url, "Session: " + session + "\r\n", userPassword);
    status = play.status;
    return status == 200 ? session : "";
}

int RtspConnection::CountPictures(std::chrono::milliseconds duration) {
    const int before = m_pictures;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end && m_fd >= 0) {
        Fill(end);
        TakeInterleaved();
        if (!m_buffer.empty() && m_buffer[0] != '$') {
            m_buffer.clear();  // a request of the server's or a reply: not counted
        }
    }
    return m_pictures - before;
}

bool RtspConnection::ClosedByServer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (m_fd >= 0 && Clock::now() < deadline) {
        Fill(deadline);
        m_buffer.clear();
    }
    return m_fd < 0;
}

Viewer::Viewer(std::uint16_t port, const std::string& url,
               const std::optional<std::string>& userPassword)
    : m_connection(port) {
    m_session = m_connection.Play(url, userPassword, m_status);
    if (playing()) {
        m_reader = std::thread([this] {
            while (!m_stop) {
                if (!m_connection.connected()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                m_pictures += m_connection.CountPictures(std::chrono::milliseconds(50));
            }
        });
    }
}

Viewer::~Viewer() {
    m_stop = true;
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

}  // namespace gatewaytest
