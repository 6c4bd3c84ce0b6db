// The real velunor-gateway program against the real relay in process: it
// says where it serves, asks for the password, never writes it anywhere,
// and ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"
#include "tests/gateway/Program.h"
#include "tests/gateway/ProgramRig.h"
#include "tests/gateway/RtspWatch.h"
#include "tests/gateway/TlsKit.h"
#include "tests/kit/Emulation.h"

// After the platform layer's headers (through the rig), whose socket names
// these would clash with.
#include <arpa/inet.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>

// Passed to posix_spawn in OnATerminal, so the program started there gets this process's
// environment unchanged.
extern char** environ;

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

// The search goes on one character after each hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A file that is not there counts as 0 bytes instead of throwing, so a wait can ask for the size
// before curl has created its output.
std::uintmax_t SizeOf(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Whether every line of `text` is one of the libraries' bounded lines,
// "velunor-gateway: gstreamer: ..." or "velunor-gateway: <GLib domain>: ...".
bool OnlyLibraryLines(const std::string& text) {
    static const std::regex kLibraryLine(R"(velunor-gateway: (gstreamer|G[A-Za-z-]*): [^\n]*\n)");
    std::string rest = text;
    std::smatch line;
    // match_continuous ties each match to the start of what is left. A foreign line therefore ends
    // the loop with rest not empty, where a plain search would skip over it. An empty text passes;
    // a last line without its newline does not.
    while (std::regex_search(rest, line, kLibraryLine, std::regex_constants::match_continuous)) {
        // The suffix points into rest, but it is turned into a string of its own before rest is
        // overwritten.
        rest = line.suffix();
    }
    return rest.empty();
}

// Fixture for the tests that run the program beside the rig's relay. HttpPort builds on
// WaitServing and adds what the start of the log must look like.
class GatewayProgram : public ProgramRig {
protected:
    // The HTTP port of the gateway started as `pid`, from its first line of
    // its own "velunor-gateway: serving http://127.0.0.1:PORT/..." once
    // `lineEnd` has come; 0, with the log in the failure, when it does not
    // come or is not that. Only the libraries' lines may come before it
    // (GStreamer's registry warns while it loads a plugin that cannot load).
    static std::uint16_t HttpPort(const std::filesystem::path& log, pid_t pid,
                                  const std::string& lineEnd) {
        // The pid is a copy here: when WaitServing finds the program ended and sets it to -1, the
        // caller's own variable keeps the number.
        int status = -1;
        const std::uint16_t port = WaitServing(log, "http", pid, status);
        const std::string text = ReadFile(log);
        const auto serving = text.find("velunor-gateway: serving http://");
        // The order of the tests matters: serving is known to be a position before substr cuts the
        // text there. What is cut off, from the start of the log up to the serving line, may be
        // empty or library lines, nothing else.
        if (port == 0 || serving == std::string::npos ||
            !OnlyLibraryLines(text.substr(0, serving)) || text.find(lineEnd) == std::string::npos) {
            ADD_FAILURE() << "status " << status << ":\n" << text;
            return 0;
        }
        return port;
    }
};

TEST_F(GatewayProgram, ServesWithThePasswordNeverLogsItAndEndsOnSigterm) {
    // The process number in the name keeps test processes that run at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string secret = "horse-battery-staple";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the gateway reads it.
    std::ofstream(dir / "password") << "watcher:" << secret << "\n";
    const auto log = dir / "stderr";

    // Port 0 lets the system choose a free port; HttpPort reads the real one from the log. The
    // relay's address and port come last, after the options.
    std::vector<std::string> argv = {VELUNOR_GATEWAY_BINARY,
                                     "--http",
                                     "127.0.0.1:0",
                                     "--password-file",
                                     (dir / "password").string(),
                                     "127.0.0.1",
                                     std::to_string(relay->tcpPort())};
    const pid_t pid = Spawn(argv, log.string());
    ASSERT_GT(pid, 0);

    // "velunor-gateway: serving http://127.0.0.1:PORT/ (basic authentication)"
    const std::uint16_t port = HttpPort(log, pid, "/ (basic authentication)\n");
    ASSERT_NE(port, 0);
    // The snapshot below needs a picture, so the requests wait until the gateway says that it
    // receives slot 0.
    ASSERT_TRUE(Pump([&] { return ReadFile(log).find("slot 0, receiving") != std::string::npos; }))
        << ReadFile(log);

    // No credentials and a wrong password are both answered with 401. The requests go through
    // Pumping because the relay lives in this process and has to be served while the client waits.
    EXPECT_EQ(Pumping([&] { return Get(port, "/stats.json").status; }), 401);
    EXPECT_EQ(Pumping([&] { return Get(port, "/stats.json", "watcher:nope").status; }), 401);
    // From another address: the wrong password slowed 127.0.0.1 down, not it.
    const Reply snapshot =
        Pumping([&] { return Get(port, "/snapshot.png", "watcher:" + secret, 5s, "127.0.0.2"); });
    ASSERT_EQ(snapshot.status, 200);
    int width = 0;
    int height = 0;
    const auto rgb = DecodePng(snapshot.body.data(), snapshot.body.size(), width, height);
    // An ASSERT, since IsRamp gets a bare pointer and no size: a picture of another width must not
    // reach it.
    ASSERT_EQ(width, 128);
    EXPECT_TRUE(IsRamp(rgb.data()));

    const int status = EndOnSigterm(pid, 5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Read again after the program has ended, so that the search for the password also covers what
    // it wrote while it shut down.
    const std::string all = ReadFile(log);
    EXPECT_EQ(all.find(secret), std::string::npos) << "the password was logged:\n" << all;
    // The file holds the password in the clear, which is worth one warning; a second one, say for
    // each request, would fail here.
    EXPECT_EQ(Occurrences(all, "holds the password itself"), 1)
        << "one warning for a password stored as itself:\n"
        << all;
    std::filesystem::remove_all(dir);
}

// Whether a TCP connection to `address`:`port` is taken.
bool Connects(const char* address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    // Refusal and a socket that could not be made look the same to the caller: with fd at -1
    // connect fails too, and the answer is false.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

TEST_F(GatewayProgram, ListenRestrictsTheAddresses) {
    const auto log = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-listen-" + std::to_string(getpid()));
    // Here --http carries just a port, and the address comes from --listen.
    const pid_t pid = Spawn({VELUNOR_GATEWAY_BINARY, "--listen", "127.0.0.1", "--http", "0",
                             "127.0.0.1", std::to_string(relay->tcpPort())},
                            log.string());
    ASSERT_GT(pid, 0);
    // Without a password file the serving line ends right after the slash, with no "(basic
    // authentication)".
    const std::uint16_t port = HttpPort(log, pid, "/\n");
    ASSERT_NE(port, 0);
    EXPECT_TRUE(Connects("127.0.0.1", port));
    EXPECT_FALSE(Connects("127.0.0.2", port)) << "another address of this host is not served";
    EndOnSigterm(pid, 5s);
    std::filesystem::remove(log);
}

// What GStreamer's registry says while gst_init loads the plugins (here a
// plugin file that is none, and a plugin scanner that cannot scan, as under
// emulation) comes as the gateway's own bounded lines, before its serving
// line, never as GLib's raw multi-line warnings. The scanner is a program
// that ends at once rather than a missing one: where exec fails, GLib's
// forked child ends without it, and under TSan that child reports its own
// end on the same stderr.
TEST_F(GatewayProgram, GStreamersWarningsWhileItLoadsItsPluginsAreBoundedLines) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-plugins-" + std::to_string(getpid()));
    // A directory left by an earlier process of the same number could hold a registry.bin, and
    // GStreamer might then load no plugin afresh and have nothing to warn about.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "system");
    std::filesystem::create_directories(dir / "plugins");
    // The name makes GStreamer take the file for a plugin; its content makes loading it fail,
    // which is the warning this test is after.
    std::ofstream(dir / "plugins" / "libgstbroken.so") << "not a shared object\n";
    const auto log = dir / "stderr";
    const pid_t pid =
        Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "127.0.0.1",
               std::to_string(relay->tcpPort())},
              log.string(),
              {"GST_REGISTRY=" + (dir / "registry.bin").string(),
               "GST_PLUGIN_SYSTEM_PATH=" + (dir / "system").string(),
               "GST_PLUGIN_PATH=" + (dir / "plugins").string(), "GST_PLUGIN_SCANNER=/bin/false"});
    ASSERT_GT(pid, 0);
    // HttpPort does half of the check: it fails when anything but whole library lines stands
    // before the serving line.
    ASSERT_NE(HttpPort(log, pid, "/\n"), 0);
    EndOnSigterm(pid, 5s);
    const std::string all = ReadFile(log);
    // The first search makes sure that a warning came at all; without it the second would also
    // pass on a silent start. GLib's own handler begins its lines with the program and its process
    // number in parentheses, as in "(velunor-gateway:1234): ", and that form must not appear.
    EXPECT_NE(all.find("velunor-gateway: GStreamer: "), std::string::npos) << all;
    EXPECT_EQ(all.find("(velunor-gateway:"), std::string::npos) << "a raw GLib line:\n" << all;
    std::filesystem::remove_all(dir);
}

// Plain TEST without the rig, as these starts end before a relay matters. The three cases are an
// address that does not parse, a password file that does not exist, and a host under .invalid, a
// domain reserved so that it does not resolve.
TEST(GatewayProgramStart, ArgumentsAndFilesItCannotUseEndItWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--http", "nonsense", "127.0.0.1"},
        {"--password-file", "/nonexistent/velunor-password", "127.0.0.1"},
        {"--http", "127.0.0.1:0", "no-such-host.invalid"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {VELUNOR_GATEWAY_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = Spawn(argv, "/dev/null");
        ASSERT_GT(pid, 0);
        int status = -1;
        // No relay needs pumping here, so the wait may block.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
            << ::testing::PrintToString(args) << " status " << status;
    }
}

// Under an address-space limit, threads and memory may not be had at start:
// the gateway once ended with SIGABRT (an exception nothing caught). It
// either serves, or ends with status 2 and one line; never a signal.
TEST(GatewayProgramStart, AnAddressSpaceLimitEndsItWithOneLineOrItServes) {
    if (velunor::faults::kUnderSanitizer) {
        GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
    }
    if (!testkit::Emulator().empty()) {
        GTEST_SKIP() << "under " << testkit::Emulator() << " the limit holds the emulator";
    }
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "no prlimit";
    }
    const auto log = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-prlimit-" + std::to_string(getpid()));
    int ended = 0;
    int served = 0;
    // Seven limits, each without and with RTSP, make 14 starts. The small ones are there to fail
    // and the larger ones may serve; which does which is left open, as it depends on the machine's
    // libraries.
    for (const int mib : {64, 96, 128, 160, 192, 224, 256}) {
        for (const bool rtsp : {false, true}) {
            // prlimit takes bytes, so 64 MiB is passed as 67108864. It sets the limit on itself
            // and then becomes the gateway by exec, so the pid that Spawn returns is the
            // gateway's, and the status and signals below are the gateway's own.
            std::vector<std::string> argv = {"/usr/bin/prlimit",
                                             "--as=" + std::to_string(mib * 1024 * 1024),
                                             VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0"};
            if (rtsp) {
                argv.insert(argv.end(), {"--rtsp", "127.0.0.1:0"});
            }
            argv.insert(argv.end(), {"127.0.0.1", "1"});  // no relay: it tries again
            const std::string what = std::to_string(mib) + " MiB" + (rtsp ? " with RTSP" : "");
            // The test run's registry is read, never written (RtspProgramTest.cpp).
            const pid_t pid = Spawn(argv, log.string(), {"GST_REGISTRY_UPDATE=no"});
            ASSERT_GT(pid, 0);
            int status = -1;
            bool exited = false;
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < end) {
                // Asked before the log is read, so a program that has already ended is judged by
                // its status even if it had written a serving line.
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    exited = true;
                    break;
                }
                // Spawn empties the log at each start, so a serving line found here is from this
                // round and not from the one before.
                if (ReadFile(log).find("serving http://") != std::string::npos) {
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            // Still running, with its serving line written or the 20 s over: SIGTERM has to end it
            // with status 0. One that ended by itself was already waited for in the loop and must
            // have status 2.
            if (!exited) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                ++served;
            } else {
                ++ended;
                const std::string text = ReadFile(log);
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << what << ":\n" << text;
                // rfind with position 0 looks at the very start alone, so this asks whether the
                // text begins with the prefix.
                EXPECT_EQ(text.rfind("velunor-gateway: ", 0), 0U) << what << ":\n" << text;
            }
            // This comes before WEXITSTATUS, which means something only for a program that exited.
            // WTERMSIG is evaluated just when the assertion fails, that is, when there is a signal
            // to name.
            ASSERT_TRUE(WIFEXITED(status))
                << what << ": ended by signal " << WTERMSIG(status) << ":\n"
                << ReadFile(log);
            EXPECT_EQ(WEXITSTATUS(status), exited ? 2 : 0) << what << ":\n" << ReadFile(log);
        }
    }
    std::filesystem::remove(log);
    // Without this the test would also pass if every start served, and the ending with one line
    // would go untried.
    EXPECT_GT(ended, 0) << "64 MiB is too little to start";
    std::printf("address-space limits: %d ended with status 2, %d served\n", ended, served);
}

// Without WebRTC's plugins (which the package only recommends) the gateway
// still serves, says so in one line, and its page plays MJPEG; a WebRTC
// option given asks for WebRTC, and then the start ends naming the package.
TEST(GatewayProgramStart, WithoutWebRtcsElementsItServesTheRestUnlessWebRtcIsAskedFor) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-nowebrtc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // GStreamer 1.x prefers the names with _1_0 to those without, so a GST_REGISTRY set for the
    // whole test run does not count here. The system path is a directory that holds no plugins,
    // and the registry is kept in it, away from the user's.
    const std::vector<std::string> noPlugins = {
        "GST_PLUGIN_SYSTEM_PATH_1_0=" + dir.string(),
        "GST_PLUGIN_PATH_1_0=", "GST_REGISTRY_1_0=" + (dir / "registry.bin").string()};
    const auto log = dir / "stderr";
    pid_t pid = Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "127.0.0.1", "1"},
                      log.string(), noPlugins);
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends when the line has come, after 30 s, or when waitpid no longer returns 0. In that last
    // case the program has already been waited for, and the ASSERT_EQ on waitpid below fails.
    while (ReadFile(log).find("the page plays MJPEG\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until && waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("velunor-gateway: WebRTC off: the GStreamer element appsrc is missing "
                        "(package gstreamer1.0-plugins-base); the page plays MJPEG\n"),
              std::string::npos)
        << text;
    // The text was read as soon as the MJPEG line was seen, so the serving line has to be in the
    // log by then.
    EXPECT_NE(text.find("serving http://"), std::string::npos) << text;
    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The same environment without plugins; the one difference is a WebRTC option. Spawn empties
    // the log, so the text read below is this second start's.
    pid = Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "--webrtc-ports", "20000-20099",
                 "127.0.0.1", "1"},
                log.string(), noPlugins);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    text = ReadFile(log);
    EXPECT_NE(text.find("velunor-gateway: cannot serve WebRTC: the GStreamer element appsrc is "
                        "missing (package gstreamer1.0-plugins-base)"),
              std::string::npos)
        << text;
    std::filesystem::remove_all(dir);
}

// Giving --rtsp is itself the request, so missing elements end the start with status 2, where
// WebRTC that nobody asked for is merely left off.
TEST(GatewayProgramStart, RtspWithoutItsGStreamerElementsSaysWhichPackageIsMissing) {
    // A GStreamer that finds no plugins at all (its registry kept apart).
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-noplugins-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto log = dir / "stderr";
    const pid_t pid =
        Spawn({VELUNOR_GATEWAY_BINARY, "--rtsp", "127.0.0.1:0", "--http", "127.0.0.1:0",
               "127.0.0.1", "1"},
              log.string(),
              {"GST_PLUGIN_SYSTEM_PATH_1_0=" + dir.string(),
               "GST_PLUGIN_PATH_1_0=", "GST_REGISTRY_1_0=" + (dir / "registry.bin").string()});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("velunor-gateway: cannot serve RTSP: the GStreamer element appsrc is "
                        "missing (package gstreamer1.0-plugins-base)"),
              std::string::npos)
        << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gatewaytest

namespace gatewaytest {
namespace {

// Fixture that keeps the certificate and key at fixed paths, so that a test can renew them under a
// running gateway whose options stay as they were.
class TlsProgram : public GatewayProgram {
protected:
    // The certificate and key the program is given, now those of `made`.
    void Install(const TestCertificate& made) {
        // Between the two renames the certificate and the key do not belong together, so the
        // gateway may be started or sent SIGHUP only after Install has returned.
        std::filesystem::rename(made.certificate, dir / "server.pem");
        std::filesystem::rename(made.key, dir / "server.key");
    }

    ScratchDir dir{"velunor-gateway-tls-program"};
};

TEST_F(TlsProgram, SighupGivesNewConnectionsTheRenewedCertificateWhileOpenStreamsPlayOn) {
    Install(MakeCertificate(dir, "first", "1111"));
    // A copy under another name, because the second Install replaces server.pem while the clients
    // opened first still check against the first certificate.
    const auto ca = dir / "first-ca.pem";
    std::filesystem::copy_file(dir / "server.pem", ca);
    const auto log = dir / "stderr";
    // 30 s for a first request: a sanitized client's handshake on a loaded
    // machine took longer than the default 5 s.
    const pid_t pid =
        Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "--rtsp", "127.0.0.1:0",
               "--request-timeout", "30", "--tls-cert", (dir / "server.pem").string(), "--tls-key",
               (dir / "server.key").string(), "127.0.0.1", std::to_string(relay->tcpPort())},
              log.string());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Pump([&] { return ReadFile(log).find("slot 0, receiving") != std::string::npos; }))
        << ReadFile(log);
    // One reading serves for both ports: the gateway already receives by now, and both serving
    // lines must be in the log before that.
    const std::string start = ReadFile(log);
    const std::uint16_t https = ServingPort(start, "https");
    const std::uint16_t rtsps = ServingPort(start, "rtsps");
    ASSERT_NE(https, 0) << start;
    ASSERT_NE(rtsps, 0) << start;

    // Two streams open before the renewal, each checking the first certificate.
    const auto mjpeg = dir / "stream.mjpg";
    // With -N curl does not buffer its output, so the file grows as the stream arrives and its
    // size shows whether the stream is alive.
    const pid_t curl = Spawn({"/usr/bin/curl", "-sN", "--cacert", ca.string(), "-o", mjpeg.string(),
                              "https://127.0.0.1:" + std::to_string(https) + "/stream.mjpg"},
                             "/dev/null");
    ASSERT_GT(curl, 0);
    RtspWatch rtsp("rtsps://127.0.0.1:" + std::to_string(rtsps) + gateway::kRtspPath, "",
                   ca.string());
    // A failed RTSP client ends the wait at once instead of using up the limit, and the ASSERT
    // after it then prints that client's error.
    EXPECT_TRUE(Pump([&] { return (SizeOf(mjpeg) > 0 && rtsp.Poll() >= 3) || rtsp.failed(); },
                     kRtspPlayLimit));
    ASSERT_FALSE(rtsp.failed()) << rtsp.error();
    // Both ports show serial 1111 first, so the 2222 seen further down can be put down to the
    // renewal.
    EXPECT_EQ(Pumping([&] { return PeerSerial(https); }), "1111");
    EXPECT_EQ(Pumping([&] { return PeerSerial(rtsps); }), "1111");

    Install(MakeCertificate(dir, "second", "2222"));
    kill(pid, SIGHUP);
    // The signal is handled at some later moment, so the log line naming the new serial is waited
    // for before the ports are asked again.
    ASSERT_TRUE(Pump([&] { return ReadFile(log).find("(serial 2222)") != std::string::npos; }))
        << ReadFile(log);
    EXPECT_EQ(Pumping([&] { return PeerSerial(https); }), "2222");
    EXPECT_EQ(Pumping([&] { return PeerSerial(rtsps); }), "2222");
    // Taken after the new certificate is in use, so any growth beyond these marks came later. With
    // 50000 bytes and 8 pictures here, the wait below needs more than 60000 bytes and at least 12
    // pictures.
    const auto bytes = SizeOf(mjpeg);
    const int pictures = rtsp.Poll();
    EXPECT_TRUE(Pump(
        [&] {
            return (SizeOf(mjpeg) > bytes + 10000 && rtsp.Poll() > pictures + 3) || rtsp.failed();
        },
        kRtspPlayLimit))
        << "the streams opened before the renewal play on";
    EXPECT_FALSE(rtsp.failed()) << rtsp.error();
    // waitpid returns 0 while curl still runs; had its connection been cut, curl would have ended.
    EXPECT_EQ(waitpid(curl, nullptr, WNOHANG), 0) << "curl's stream ended";

    // A renewal that cannot be used leaves the one in use, with one line.
    chmod((dir / "server.key").c_str(), 0644);
    // Nothing but the key's mode has changed and the pair still matches, so the refusal is due to
    // the mode alone.
    kill(pid, SIGHUP);
    ASSERT_TRUE(Pump([&] {
        return ReadFile(log).find("the certificate in use stays") != std::string::npos;
    })) << ReadFile(log);
    EXPECT_EQ(Pumping([&] { return PeerSerial(https); }), "2222");

    kill(curl, SIGTERM);
    waitpid(curl, nullptr, 0);
    // The RTSP client still exists at this point, and the gateway has to end within 5 s with
    // status 0 all the same.
    const int status = EndOnSigterm(pid, 5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(TlsProgram, HashPasswordFromStandardInputPrintsALineThatOpensTheGateway) {
    // The newline that printf adds ends the password and is not part of it: further down "horse
    // battery" opens the gateway without one. The blank shows that the whole line is taken, not
    // its first word.
    const Ran hashed = RunShell("printf 'horse battery\\n' | " + ShellWord(VELUNOR_GATEWAY_BINARY) +
                                " --hash-password watcher");
    ASSERT_EQ(hashed.status, 0);
    // "$y$" is the prefix of a yescrypt hash, so this tells a hash from the password written out
    // as it is.
    ASSERT_EQ(hashed.out.rfind("watcher:$y$", 0), 0U) << hashed.out;
    ASSERT_EQ(Occurrences(hashed.out, "\n"), 1) << "one line";
    EXPECT_EQ(hashed.out.find("horse"), std::string::npos);
    // The output goes into the file unchanged: what --hash-password prints must itself be a valid
    // password file.
    std::ofstream(dir / "password") << hashed.out;

    const auto log = dir / "stderr";
    const pid_t pid =
        Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "--password-file",
               (dir / "password").string(), "127.0.0.1", std::to_string(relay->tcpPort())},
              log.string());
    ASSERT_GT(pid, 0);
    const std::uint16_t port = HttpPort(log, pid, "/ (basic authentication)\n");
    ASSERT_NE(port, 0);
    EXPECT_EQ(Pumping([&] { return Get(port, "/stats.json", "watcher:horse battery").status; }),
              200);
    // The last letter alone differs, and only in case, so a comparison that stopped early or
    // ignored case would show here.
    EXPECT_EQ(Pumping([&] { return Get(port, "/stats.json", "watcher:horse batterY").status; }),
              401);
    EndOnSigterm(pid, 5s);
    EXPECT_EQ(ReadFile(log).find("holds the password itself"), std::string::npos)
        << "no warning for a hash:\n"
        << ReadFile(log);
}

// What the program writes to the terminal (standard input and error are a
// pseudo-terminal's) when it is given `typed`, line by line as it asks;
// its standard output into `out`, its exit status into `status`.
std::string OnATerminal(const std::vector<std::string>& typed, const std::filesystem::path& out,
                        int& status) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    // The actions run in the child in this order. Input and error are the terminal, where the
    // prompts appear, while output goes to a file, so the hash never mixes with the text returned.
    // The child also closes the master, which belongs to this side.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, master);
    std::string binary = VELUNOR_GATEWAY_BINARY;
    std::string option = "--hash-password";
    // posix_spawn wants pointers to characters that are not const, so the words are kept in
    // strings that live past the call.
    char* argv[] = {binary.data(), option.data(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // As long as a slave end were open here, the read below would not notice that the program had
    // ended.
    close(slave);
    std::string shown;
    std::size_t prompts = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        // With a wait of at most 100 ms, the loop gets back to its deadline even when the program
        // writes nothing.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            // On Linux, reading the master fails with EIO once the last slave end is closed, so an
            // error counts as the end here just as 0 does.
            if (n <= 0) {
                break;  // the program has ended: the terminal is closed
            }
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        // The next line once the program has asked for it.
        const std::size_t asked = static_cast<std::size_t>(Occurrences(shown, "Password: ") +
                                                           Occurrences(shown, "Again: "));
        // A line sent before the program had turned echo off would be shown by the terminal
        // itself. Prompts are counted over all the text so far, so one split between two reads
        // still counts: after "Password: " asked is 1 and typed[0] goes out, after "Again: " it is
        // 2 and typed[1] follows.
        if (asked > prompts && prompts < typed.size()) {
            const std::string line = typed[prompts++] + "\n";
            EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }
    // Closed before the wait: a program that still sits at a prompt when the 10 s are over then
    // finds its terminal gone instead of holding up waitpid.
    close(master);
    status = -1;
    waitpid(pid, &status, 0);
    return shown;
}

TEST(HashPasswordOnATerminal, AsksTwiceShowsNothingTypedAndRefusesTwoThatDiffer) {
    if (!testkit::Emulator().empty()) {
        GTEST_SKIP() << "no pseudo-terminal under " << testkit::Emulator();
    }
    const auto out = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-terminal-" + std::to_string(getpid()));
    int status = -1;
    const std::string shown = OnATerminal({"quiet words", "quiet words"}, out, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Again: "), std::string::npos) << shown;
    // The terminal would send typed text back to the master if echo were on, so its absence shows
    // that echo was off for both lines.
    EXPECT_EQ(shown.find("quiet"), std::string::npos) << "the password was shown:\n" << shown;
    const std::string line = ReadFile(out);
    // OnATerminal passes no name after --hash-password, so the line must carry the default user.
    ASSERT_EQ(line.rfind(std::string(gateway::kDefaultUser) + ":$y$", 0), 0U) << line;
    const auto colon = line.find(':');
    // The hash is what lies between the colon and the final newline. For "bob:$y$abc\n" the size
    // is 11 and the colon is at 3, so 11 - 3 - 2 = 6 characters are taken: "$y$abc".
    const gateway::Credentials stored{gateway::kDefaultUser,
                                      line.substr(colon + 1, line.size() - colon - 2), true};
    EXPECT_TRUE(stored.Matches(gateway::kDefaultUser, "quiet words"));

    const std::string differ = OnATerminal({"quiet words", "other words"}, out, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << differ;
    EXPECT_NE(differ.find("the two passwords differ"), std::string::npos) << differ;
    // The second run emptied the file when it opened it, so the first run's hash is gone and
    // anything found here would be output of the refused attempt.
    EXPECT_EQ(ReadFile(out), "");
    std::filesystem::remove(out);
}

TEST_F(TlsProgram, TlsFilesItCannotUseEndItWithOneLineAndStatusTwo) {
    const TestCertificate one = MakeCertificate(dir, "one", "01");
    const TestCertificate two = MakeCertificate(dir, "two", "02");
    const auto readable = dir / "readable.key";
    std::filesystem::copy_file(one.key, readable);
    // The mode is set outright, as the copy would otherwise have the mode of the original key.
    chmod(readable.c_str(), 0644);
    struct Case {
        std::filesystem::path certificate;
        std::filesystem::path key;
        // A piece of the one line the gateway must write, particular enough to tell this case from
        // the others.
        std::string says;
    };
    // Each row has one thing wrong: the right key with too open a mode, the key of another
    // certificate, a certificate that is not there, and a key file given where the certificate
    // belongs.
    const Case cases[] = {
        {one.certificate, readable, "may be read by others (mode 0644)"},
        {one.certificate, two.key, "is not the key of"},
        {dir / "missing.pem", one.key, "cannot read the TLS certificate"},
        {one.key, one.key, "holds no certificate"},
    };
    for (const Case& c : cases) {
        const auto log = dir / "stderr";
        const pid_t pid = Spawn(
            {VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "--tls-cert", c.certificate.string(),
             "--tls-key", c.key.string(), "127.0.0.1", std::to_string(relay->tcpPort())},
            log.string());
        ASSERT_GT(pid, 0);
        int status = -1;
        // Bounded, so a gateway that accepts such files and goes on serving fails the test after
        // 10 s instead of hanging it.
        ASSERT_TRUE(Pump([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s)) << c.says;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.says << " " << status;
        const std::string text = ReadFile(log);
        EXPECT_EQ(Occurrences(text, "\n"), 1) << text;
        EXPECT_EQ(text.rfind("velunor-gateway: ", 0), 0U) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // These words stand in the first line of a PEM key. The last case makes the gateway read a
        // key as a certificate, where a message quoting the file would give the key away.
        EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace gatewaytest
