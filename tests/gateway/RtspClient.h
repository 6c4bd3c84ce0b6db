#pragma once
// A small blocking RTSP client on a plain socket for the gateway's tests:
// requests written as a client (a player, or one that means harm) would
// write them, replies read back, and the stream interleaved on the same
// connection counted in pictures (RTP packets with the marker bit, which
// ends each picture's packets). Every read has a time limit. One thread per
// object, but for Viewer, which reads on a thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "tests/gateway/HttpClient.h"

namespace gatewaytest {

// The Transport header of a SETUP for the stream interleaved on the
// connection itself (channels 0 and 1).
inline constexpr const char* kTcpTransport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";

class RtspConnection {
public:
    explicit RtspConnection(std::uint16_t port);  // to 127.0.0.1
    ~RtspConnection();
    RtspConnection(const RtspConnection&) = delete;
    RtspConnection& operator=(const RtspConnection&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends "METHOD url RTSP/1.0" with its CSeq, the Authorization header
    // when `userPassword` is set, and `headers` (whole lines, each ending in
    // CRLF); then reads the reply, skipping interleaved data. Status 0 when
    // none came within `limit`.
    Reply Request(const std::string& method, const std::string& url,
                  const std::string& headers = "",
                  const std::optional<std::string>& userPassword = std::nullopt,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool SendRaw(const std::string& text);

    // DESCRIBE, SETUP over this connection (interleaved 0-1) and PLAY; the
    // session's id, or "" with the failing reply's status in `status`.
    std::string Play(const std::string& url, const std::optional<std::string>& userPassword,
                     int& status);

    // Reads interleaved data for `duration`; the pictures seen.
    int CountPictures(std::chrono::milliseconds duration);
    // Whether the server closes the connection within `limit` (anything it
    // sends first is read and dropped).
    bool ClosedByServer(std::chrono::milliseconds limit);
    void Close();

private:
    // Reads more; false when the connection ended or `deadline` passed.
    bool Fill(std::chrono::steady_clock::time_point deadline);
    // Takes the interleaved packets at the buffer's start; counts pictures.
    void TakeInterleaved();

    int m_fd = -1;
    int m_cseq = 0;
    std::string m_buffer;
    int m_pictures = 0;
};

// A player that plays from construction to destruction, reading on a thread
// of its own: pictures() counts what it got so far.
class Viewer {
public:
    Viewer(std::uint16_t port, const std::string& url,
           const std::optional<std::string>& userPassword = std::nullopt);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    bool playing() const { return !m_session.empty(); }
    int status() const { return m_status; }  // the failing reply's, when not playing
    const std::string& session() const { return m_session; }
    int pictures() const { return m_pictures.load(); }

private:
    RtspConnection m_connection;
    std::string m_session;
    int m_status = 0;
    std::atomic<int> m_pictures{0};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

// The session id of a Session header's value ("id;timeout=60").
std::string SessionId(const std::string& header);

}  // namespace gatewaytest
