#pragma once
// A small blocking HTTP/1.0 client on plain sockets for the gateway's tests
// and benchmark: one request per connection, the reply read until the
// server closes it (or a part at a time, for the MJPEG stream). Every read
// has a time limit. One thread per object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gatewaytest {

struct Reply {
    int status = 0;       // 0: no reply
    std::string headers;  // the status line and headers, CRLF-separated
    std::string body;
    std::string Header(const std::string& name) const;  // "" when absent
};

// "user:password" for basic authentication, or none. `from`: the address
// of 127.0.0.0/8 the request comes from (127.0.0.1 unless given), for the
// server's figures per address.
Reply Get(std::uint16_t port, const std::string& path,
          const std::optional<std::string>& userPassword = std::nullopt,
          std::chrono::milliseconds limit = std::chrono::seconds(5), const char* from = nullptr);

// One part of /stream.mjpg.
struct Part {
    std::uint64_t serial = 0;  // the X-Velunor-Picture header
    std::vector<std::uint8_t> jpeg;
    std::chrono::steady_clock::time_point received;  // when its last byte was read
};

// A request sent as it is written (nothing, when empty), for the requests
// that Get() does not make: other schemes, broken or unfinished headers.
struct RawRequest {
    std::string text;
};

class StreamReader {
public:
    StreamReader(std::uint16_t port, const RawRequest& request);
    // Connects and sends the request; `receiveBuffer` > 0 sets SO_RCVBUF
    // first (a small one for a client that will not read).
    StreamReader(std::uint16_t port, const std::string& path = "/stream.mjpg",
                 int receiveBuffer = 0,
                 const std::optional<std::string>& userPassword = std::nullopt,
                 const char* from = nullptr);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The reply's status and headers; false when none came within `limit`.
    bool ReadHeaders(Reply& reply, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The next part; nothing when the stream ended or `limit` passed.
    std::optional<Part> Next(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything until the server closes the connection (or `deadline`).
    std::string ReadToEnd(std::chrono::steady_clock::time_point deadline);
    // Sends more of the request; false when the connection is gone.
    bool Send(const std::string& text);
    // Whether the server has closed the connection (the end read, or a
    // reset), looking without waiting. Data that came is kept unread.
    bool ClosedByServer();
    void Close();
    bool connected() const { return m_fd >= 0; }

private:
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::string m_buffer;
};

// A TCP connection to 127.0.0.1:`port`, from `from` (an address of
// 127.0.0.0/8) when given, with SO_RCVBUF set to `receiveBuffer` first when
// that is > 0; -1 when it cannot be made.
int ConnectLoopback(std::uint16_t port, int receiveBuffer = 0, const char* from = nullptr);

// Closes `fd` when it is open, and sets it to -1.
void CloseSocket(int& fd);

// Sends all of `text` on `fd`; false when the connection is gone.
bool SendAll(int fd, const std::string& text);

// Reads what the socket `fd` has into `buffer`, waiting until `deadline` at
// most; false when nothing came or the connection ended (then `fd` is
// closed and set to -1).
bool ReadMore(int& fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

// The reply to a request sent as it is written.
Reply Exchange(std::uint16_t port, const std::string& request,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// The basic authentication header's value for "user:password".
std::string BasicAuthorization(const std::string& userPassword);

}  // namespace gatewaytest
