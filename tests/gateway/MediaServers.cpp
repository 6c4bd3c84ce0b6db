/*
 * Starts throwaway nginx and SRT servers for a test and measures a stream's video with ffprobe.
 * Both server classes create their directory when constructed, then Start() builds a shell command
 * and hands it to a ServerProcess, which owns the child until Stop() or destruction. Paths go
 * through ShellWord because every command is read by /bin/sh. Missing() tells beforehand whether
 * the needed programs are installed.
 */
#include "tests/gateway/MediaServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/gateway/Program.h"
#include "tests/gateway/TlsKit.h"

using namespace std::chrono_literals;

namespace gatewaytest {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// `program` goes into the shell line unquoted, so pass only plain fixed names.
bool OnPath(const std::string& program) {
    return RunShell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool Listens(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Port 0 in the zeroed address makes the kernel choose, and getsockname reads the choice back.
// Returns 0 on failure. Closing the socket gives the port up, so another process may take it
// before the server binds.
std::uint16_t FreePort(bool udp) {
    const int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
        port = ntohs(at.sin_port);
    }
    close(fd);
    return port;
}

// Stops any earlier child first, so one object never holds two. True means only that the shell was
// spawned: a program that fails afterwards shows in `errPath`.
bool ServerProcess::Spawn(const std::string& command, const std::filesystem::path& errPath) {
    Stop();
    m_pid = gatewaytest::Spawn({"/bin/sh", "-c", "exec " + command}, errPath.string());
    return m_pid > 0;
}

// The guard matters: kill() with pid -1 would signal every process the user may signal. waitpid
// reaps the child, and resetting the pid makes a second call do nothing.
void ServerProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

std::string NginxRtmp::Missing() {
    if (access(kNginx, X_OK) != 0) {
        return "no nginx (package nginx)";
    }
    if (access(kRtmpModule, R_OK) != 0) {
        return "no RTMP module for nginx (package libnginx-mod-rtmp)";
    }
    return "";
}

NginxRtmp::NginxRtmp(std::filesystem::path dir, std::uint16_t port)
    : m_dir(std::move(dir)), m_port(port) {
    // Creates `dir` as well, which must exist before the configuration is opened. The temporary
    // stream closes at the end of its statement, so the file is complete before Start().
    std::filesystem::create_directories(m_dir / "hls");
    // One process (no workers to change user to): it writes the HLS as
    // whoever runs the test. Short fragments, cut at the key frames the
    // gateway sends each second.
    std::ofstream(m_dir / "nginx.conf")
        << "load_module " << kRtmpModule << ";\n"
        << "daemon off;\nmaster_process off;\n"
        << "pid " << (m_dir / "nginx.pid").string() << ";\n"
        << "error_log " << (m_dir / "error.log").string() << " info;\n"
        << "events { worker_connections 64; }\n"
        << "rtmp {\n  server {\n    listen 127.0.0.1:" << m_port << ";\n"
        << "    application live {\n      live on;\n      hls on;\n"
        << "      hls_path " << (m_dir / "hls").string() << ";\n"
        << "      hls_fragment 1s;\n      hls_playlist_length 6s;\n    }\n  }\n}\n";
}

bool NginxRtmp::Start(std::string& why) {
    const auto err = m_dir / "nginx.stderr";
    // The error log is also named with -e because nginx opens a log before it has read its
    // configuration.
    if (!m_process.Spawn(std::string(kNginx) + " -p " + ShellWord(m_dir.string() + "/") + " -e " +
                             ShellWord((m_dir / "error.log").string()) + " -c " +
                             ShellWord((m_dir / "nginx.conf").string()),
                         err)) {
        why = "nginx did not start";
        return false;
    }
    // A spawned nginx may not have bound its port yet, so a connection is tried every 20 ms.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!Listens(m_port)) {
        if (std::chrono::steady_clock::now() > end) {
            why = "nginx does not listen: " + ReadFile(err) + ReadFile(m_dir / "error.log");
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// "live" must stay the application name written in the configuration.
std::string NginxRtmp::Url(const std::string& name) const {
    return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/" + name;
}

std::filesystem::path NginxRtmp::Playlist(const std::string& name) const {
    return m_dir / "hls" / (name + ".m3u8");
}

std::string SrtListener::Missing() {
    return OnPath("srt-live-transmit") ? "" : "no srt-live-transmit (package srt-tools)";
}

SrtListener::SrtListener(std::filesystem::path dir, std::uint16_t port)
    : m_dir(std::move(dir)), m_port(port) {
    std::filesystem::create_directories(m_dir);
}

// Unlike nginx's, this does not wait: SRT runs over UDP, so a TCP connect cannot tell when it
// listens. The shell empties received.ts at each start.
bool SrtListener::Start(std::string& why) {
    // Its own lines on standard error; what it receives on standard output.
    const std::string command = "srt-live-transmit -q 'srt://127.0.0.1:" + std::to_string(m_port) +
                                "?mode=listener' file://con > " + ShellWord(received().string());
    if (!m_process.Spawn(command, m_dir / "srt.stderr")) {
        why = "srt-live-transmit did not start";
        return false;
    }
    return true;
}

std::string SrtListener::Url() const {
    return "srt://127.0.0.1:" + std::to_string(m_port);
}

// Reads ffprobe's CSV rows by their first field, such as "packet,0.033" or
// "stream,h264,High,320,240". Error text shares the output and is skipped unless it looks like
// such a row. `timeout` ends a stalled input after 60 s, giving status 124.
Probed Probe(const std::string& input, int seconds) {
    const Ran ran = RunShell("timeout 60 ffprobe -v error -select_streams v:0 -read_intervals %+" +
                             std::to_string(seconds) +
                             " -show_entries stream=codec_name,profile,width,height "
                             "-show_entries packet=pts_time -of csv " +
                             ShellWord(input) + " 2>&1");
    Probed probed;
    probed.status = ran.status;
    probed.out = ran.out;
    std::istringstream lines(ran.out);
    std::string line;
    double first = -1;
    double last = -1;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) {
            fields.push_back(field);
        }
        if (fields.size() >= 2 && fields[0] == "packet") {
            try {
                // A packet without a time stamp prints "N/A", which makes stod throw; it is not
                // counted.
                last = std::stod(fields[1]);
            } catch (const std::exception&) {
                continue;
            }
            if (first < 0) {
                first = last;
            }
            ++probed.packets;
        } else if (fields.size() >= 5 && fields[0] == "stream") {
            probed.codec = fields[1];
            probed.profile = fields[2];
            probed.width = std::atoi(fields[3].c_str());
            probed.height = std::atoi(fields[4].c_str());
        }
    }
    // N packets span N - 1 intervals: 31 packets from 0.0 to 1.0 s give 30 a second. Requiring
    // last > first avoids dividing by zero.
    if (probed.packets >= 2 && last > first) {
        probed.rate = (probed.packets - 1) / (last - first);
    }
    return probed;
}

}  // namespace gatewaytest
