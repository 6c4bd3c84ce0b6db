#include "tests/gateway/HttpClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace gatewaytest {

namespace {

using Clock = std::chrono::steady_clock;

std::string Request(const std::string& path, const std::optional<std::string>& userPassword) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (userPassword) {
        request += "Authorization: " + BasicAuthorization(*userPassword) + "\r\n";
    }
    // The empty line ends the request's headers; without it the server would wait for more.
    return request + "\r\n";
}

std::string Lower(std::string text) {
    // The unsigned char matters: tolower is undefined for the negative values a plain char can
    // hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits "status line + headers" off the front of `buffer` once they are whole.
bool TakeHeaders(std::string& buffer, Reply& reply) {
    // The separator may be split between two receives, so nothing is consumed until all of it is
    // there and the caller can fill and try again.
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    // Keeps the last header's own CRLF (end + 2) but drops the empty line too (end + 4), so what
    // is left in `buffer` starts at the first byte of the body.
    reply.headers = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    // "HTTP/1.0 200 OK" gives 200. A first line of another form, such as a part's boundary line,
    // gives -1, which Next does not look at.
    if (std::sscanf(reply.headers.c_str(), "HTTP/%*d.%*d %d", &reply.status) != 1) {
        reply.status = -1;
    }
    return true;
}

}  // namespace

int ConnectLoopback(std::uint16_t port, int receiveBuffer, const char* from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from `sent`. MSG_NOSIGNAL turns
        // a write to a closed connection into an error; without it SIGPIPE would end the whole
        // test program.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string BasicAuthorization(const std::string& userPassword) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "Basic ";
    std::size_t i = 0;
    // Three bytes become four characters of six bits each: "a:b" is 0x613A62, split into 24, 19,
    // 41 and 34, which is "YTpi". The casts keep a byte above 127 from being sign-extended over
    // its neighbours.
    for (; i + 2 < userPassword.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(userPassword[i]) << 16 |
                           static_cast<unsigned char>(userPassword[i + 1]) << 8 |
                           static_cast<unsigned char>(userPassword[i + 2]);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    // One byte left fills two characters and two bytes fill three; '=' pads to four. "a:" gives
    // "YTo=".
    const std::size_t rest = userPassword.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(userPassword[i]) << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (rest == 2) {
        const unsigned v = static_cast<unsigned char>(userPassword[i]) << 16 |
                           static_cast<unsigned char>(userPassword[i + 1]) << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

std::string Reply::Header(const std::string& name) const {
    // The leading CRLF ties the name to the start of a line, so "Length" does not match inside
    // "Content-Length", and the first line is never taken for a header.
    const std::string wanted = "\r\n" + Lower(name) + ":";
    const std::string lower = Lower(headers);
    const auto at = lower.find(wanted);
    if (at == std::string::npos) {
        return "";
    }
    // Lowering keeps the length, so a position found in `lower` holds in `headers`, from which the
    // value is cut with its own case.
    auto start = at + wanted.size();
    while (start < headers.size() && headers[start] == ' ') {
        ++start;
    }
    return headers.substr(start, headers.find("\r\n", start) - start);
}

Reply Get(std::uint16_t port, const std::string& path,
          const std::optional<std::string>& userPassword, std::chrono::milliseconds limit,
          const char* from) {
    Reply reply;
    StreamReader reader(port, path, 0, userPassword, from);
    const auto deadline = Clock::now() + limit;
    if (!reader.ReadHeaders(reply, limit)) {
        return reply;
    }
    reply.body = reader.ReadToEnd(deadline);
    return reply;
}

StreamReader::StreamReader(std::uint16_t port, const std::string& path, int receiveBuffer,
                           const std::optional<std::string>& userPassword, const char* from)
    : m_fd(ConnectLoopback(port, receiveBuffer, from)) {
    if (m_fd >= 0 && !SendAll(m_fd, Request(path, userPassword))) {
        Close();
    }
}

StreamReader::StreamReader(std::uint16_t port, const RawRequest& request)
    : m_fd(ConnectLoopback(port, 0, nullptr)) {
    if (m_fd >= 0 && !request.text.empty() && !SendAll(m_fd, request.text)) {
        Close();
    }
}

bool StreamReader::Send(const std::string& text) {
    if (m_fd < 0 || !SendAll(m_fd, text)) {
        Close();
        return false;
    }
    return true;
}

bool StreamReader::ClosedByServer() {
    if (m_fd < 0) {
        return true;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

Reply Exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    Reply reply;
    StreamReader reader(port, RawRequest{request});
    const auto deadline = Clock::now() + limit;
    if (!reader.ReadHeaders(reply, limit)) {
        return reply;
    }
    reply.body = reader.ReadToEnd(deadline);
    return reply;
}

std::string StreamReader::ReadToEnd(Clock::time_point deadline) {
    while (Fill(deadline)) {
    }
    return std::move(m_buffer);
}

StreamReader::~StreamReader() {
    Close();
}

void CloseSocket(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void StreamReader::Close() {
    CloseSocket(m_fd);
}

bool ReadMore(int& fd, std::string& buffer, Clock::time_point deadline) {
    const auto now = Clock::now();
    if (fd < 0 || now >= deadline) {
        return false;
    }
    // A signal (a child's end, in a process that watches for it) ends a
    // poll early: it is waited for again until the deadline.
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        const int wait = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
        ready = poll(&p, 1, std::max(wait, 0));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    char chunk[16384];
    ssize_t n = 0;
    do {
        n = recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        CloseSocket(fd);
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

bool StreamReader::Fill(Clock::time_point deadline) {
    return ReadMore(m_fd, m_buffer, deadline);
}

bool StreamReader::ReadHeaders(Reply& reply, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!TakeHeaders(m_buffer, reply)) {
        if (!Fill(deadline)) {
            return false;
        }
    }
    return true;
}

std::optional<Part> StreamReader::Next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        Reply part;
        // Parsed on a copy: while the part is incomplete m_buffer stays whole, and the parse
        // starts again from the boundary line after the next Fill.
        std::string copy = m_buffer;
        if (TakeHeaders(copy, part)) {
            // The part's "headers" begin with the boundary line.
            const std::string lengthText = part.Header("Content-Length");
            const std::size_t length = std::strtoull(lengthText.c_str(), nullptr, 10);
            // Waits for the CRLF after the data as well, so the next part starts exactly at its
            // boundary line: a length of 1000 needs 1002 bytes.
            if (copy.size() >= length + 2) {
                Part out;
                out.serial = std::strtoull(part.Header("X-Velunor-Picture").c_str(), nullptr, 10);
                out.jpeg.assign(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(length));
                out.received = Clock::now();
                m_buffer = copy.substr(length + 2);  // the CRLF after the JPEG
                return out;
            }
        }
        if (!Fill(deadline)) {
            return std::nullopt;
        }
    }
}

}  // namespace gatewaytest
