// The real velunor-gateway program against the real relay in process: it
// says where it serves, asks for the password, never writes it anywhere,
// and ends cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"
#include "tests/gateway/Program.h"

// After the platform layer's headers (through the rig), whose socket names
// these would clash with.
#include <arpa/inet.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

class GatewayProgram : public GatewayRig {
protected:
    // The port in the gateway's first log line, "velunor-gateway: serving
    // http://127.0.0.1:PORT/..." once the line has come up to `lineEnd`; 0,
    // with the log in the failure, when it does not come or is not that.
    static std::uint16_t ServingPort(const std::filesystem::path& log, const std::string& lineEnd) {
        const std::string serving = "velunor-gateway: serving http://127.0.0.1:";
        std::string text;
        if (!Pump([&] {
                text = ReadFile(log);
                return text.find(lineEnd) != std::string::npos;
            }) ||
            text.rfind(serving, 0) != 0) {
            ADD_FAILURE() << text;
            return 0;
        }
        return static_cast<std::uint16_t>(std::strtoul(text.c_str() + serving.size(), nullptr, 10));
    }
};

TEST_F(GatewayProgram, ServesWithThePasswordNeverLogsItAndEndsOnSigterm) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string secret = "horse-battery-staple";
    std::ofstream(dir / "password") << "watcher:" << secret << "\n";
    const auto log = dir / "stderr";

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
    const std::uint16_t port = ServingPort(log, "/ (basic authentication)\n");
    ASSERT_NE(port, 0);
    ASSERT_TRUE(Pump([&] { return ReadFile(log).find("slot 0, receiving") != std::string::npos; }))
        << ReadFile(log);

    EXPECT_EQ(Pumping([&] { return Get(port, "/stats.json").status; }), 401);
    EXPECT_EQ(Pumping([&] { return Get(port, "/stats.json", "watcher:nope").status; }), 401);
    // From another address: the wrong password slowed 127.0.0.1 down, not it.
    const Reply snapshot =
        Pumping([&] { return Get(port, "/snapshot.png", "watcher:" + secret, 5s, "127.0.0.2"); });
    ASSERT_EQ(snapshot.status, 200);
    int width = 0;
    int height = 0;
    const auto rgb = DecodePng(snapshot.body.data(), snapshot.body.size(), width, height);
    ASSERT_EQ(width, 128);
    EXPECT_TRUE(IsRamp(rgb.data()));

    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(Pump([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5s))
        << "the gateway did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string all = ReadFile(log);
    EXPECT_EQ(all.find(secret), std::string::npos) << "the password was logged:\n" << all;
    std::filesystem::remove_all(dir);
}

// Whether a TCP connection to `address`:`port` is taken.
bool Connects(const char* address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

TEST_F(GatewayProgram, ListenRestrictsTheAddresses) {
    const auto log = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-listen-" + std::to_string(getpid()));
    const pid_t pid = Spawn({VELUNOR_GATEWAY_BINARY, "--listen", "127.0.0.1", "--http", "0",
                             "127.0.0.1", std::to_string(relay->tcpPort())},
                            log.string());
    ASSERT_GT(pid, 0);
    const std::uint16_t port = ServingPort(log, "/\n");
    ASSERT_NE(port, 0);
    EXPECT_TRUE(Connects("127.0.0.1", port));
    EXPECT_FALSE(Connects("127.0.0.2", port)) << "another address of this host is not served";
    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(Pump([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5s));
    std::filesystem::remove(log);
}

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
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "no prlimit";
    }
    const auto log = std::filesystem::temp_directory_path() /
                     ("velunor-gateway-prlimit-" + std::to_string(getpid()));
    int ended = 0;
    int served = 0;
    for (const int mib : {64, 96, 128, 160, 192, 224, 256}) {
        for (const bool rtsp : {false, true}) {
            std::vector<std::string> argv = {"/usr/bin/prlimit",
                                             "--as=" + std::to_string(mib * 1024 * 1024),
                                             VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0"};
            if (rtsp) {
                argv.insert(argv.end(), {"--rtsp", "127.0.0.1:0"});
            }
            argv.insert(argv.end(), {"127.0.0.1", "1"});  // no relay: it tries again
            const std::string what = std::to_string(mib) + " MiB" + (rtsp ? " with RTSP" : "");
            const pid_t pid = Spawn(argv, log.string());
            ASSERT_GT(pid, 0);
            int status = -1;
            bool exited = false;
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < end) {
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    exited = true;
                    break;
                }
                if (ReadFile(log).find("serving http://") != std::string::npos) {
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            if (!exited) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                ++served;
            } else {
                ++ended;
                const std::string text = ReadFile(log);
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << what << ":\n" << text;
                EXPECT_EQ(text.rfind("velunor-gateway: ", 0), 0U) << what << ":\n" << text;
            }
            ASSERT_TRUE(WIFEXITED(status))
                << what << ": ended by signal " << WTERMSIG(status) << ":\n"
                << ReadFile(log);
            EXPECT_EQ(WEXITSTATUS(status), exited ? 2 : 0) << what << ":\n" << ReadFile(log);
        }
    }
    std::filesystem::remove(log);
    EXPECT_GT(ended, 0) << "64 MiB is too little to start";
    std::printf("address-space limits: %d ended with status 2, %d served\n", ended, served);
}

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
