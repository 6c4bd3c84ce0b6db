#pragma once
// The media servers the gateway publishes to in the tests, each started by
// the test from its Debian package and ended by it (no service manager):
// nginx with its RTMP module (live, and HLS into the test's directory) and
// srt-live-transmit as an SRT listener writing what it receives to a file.
// Both on 127.0.0.1, at a port picked free just before.
// One thread per object.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace gatewaytest {

// A TCP or UDP port of 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort(bool udp);

// A program spawned (standard error into a file of its directory) and
// killed with SIGKILL when Stop() or the destructor comes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Runs `command` through /bin/sh -c "exec ...": its pid is the program's.
    bool Spawn(const std::string& command, const std::filesystem::path& errPath);
    void Stop();
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// nginx with libnginx-mod-rtmp: rtmp://127.0.0.1:PORT/live/NAME, its HLS
// in DIR/hls/NAME.m3u8.
class NginxRtmp {
public:
    // Empty when nginx and its RTMP module are here, else why not.
    static std::string Missing();

    // Writes its configuration into `dir` (its prefix: the pid, the logs).
    NginxRtmp(std::filesystem::path dir, std::uint16_t port);
    // Starts it and waits (bounded) until it listens; false, with its log,
    // when it does not.
    bool Start(std::string& why);
    void Stop() { m_process.Stop(); }
    std::uint16_t port() const { return m_port; }
    std::string Url(const std::string& name) const;
    std::filesystem::path Playlist(const std::string& name) const;

private:
    std::filesystem::path m_dir;
    std::uint16_t m_port;
    ServerProcess m_process;
};

// srt-live-transmit listening on srt://127.0.0.1:PORT, writing the MPEG-TS
// it receives into DIR/received.ts.
class SrtListener {
public:
    static std::string Missing();

    SrtListener(std::filesystem::path dir, std::uint16_t port);
    bool Start(std::string& why);
    void Stop() { m_process.Stop(); }
    std::string Url() const;
    std::filesystem::path received() const { return m_dir / "received.ts"; }

private:
    std::filesystem::path m_dir;
    std::uint16_t m_port;
    ServerProcess m_process;
};

// What ffprobe reads from `input` (a URL or a file) in its first
// `seconds` of stream: the video's codec, profile and size, and the rate
// of its packets' time stamps (0 when fewer than two came).
struct Probed {
    int status = -1;
    std::string codec;
    std::string profile;
    int width = 0;
    int height = 0;
    int packets = 0;
    double rate = 0;
    std::string out;  // all it wrote, for a failure's message
};
Probed Probe(const std::string& input, int seconds);

}  // namespace gatewaytest
