// The real velunor-gateway program's RTSP side against what a hostile peer
// or a hostile machine does to it: no descriptor left, a small address
// space, requests that make the libraries warn. Its start line says that
// RTSP asks for the password.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/Program.h"
#include "tests/gateway/ProgramRig.h"
#include "tests/gateway/RtspClient.h"
#include "tests/gateway/TlsKit.h"
#include "tests/kit/Emulation.h"

// After the platform layer's headers (through the rig).
#include <arpa/inet.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __asan_default_options();

namespace gatewaytest {
namespace {

// The descriptors the process has open.
int OpenDescriptors(pid_t pid) {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

class RtspProgram : public ProgramRig {
protected:
    void SetUp() override {
        ProgramRig::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("velunor-gateway-rtsp-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        log = dir / "stderr";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
        ProgramRig::TearDown();
    }

    // Starts the gateway (after `prefix`, a command that runs it) with
    // RTSP and `extra` options, on this rig's relay.
    void Start(std::vector<std::string> prefix, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = std::move(prefix);
        for (const std::string& word :
             {std::string(VELUNOR_GATEWAY_BINARY), std::string("--http"),
              std::string("127.0.0.1:0"), std::string("--rtsp"), std::string("127.0.0.1:0")}) {
            argv.push_back(word);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("127.0.0.1");
        argv.push_back(std::to_string(relay->tcpPort()));
        std::vector<std::string> environment = SanitizerEnvironment();
        // The test run's registry is read, never written: a gateway under a
        // limit must not record the plugins it could not load for the
        // processes after it.
        environment.push_back("GST_REGISTRY_UPDATE=no");
        pid = Spawn(argv, log.string(), environment);
        ASSERT_GT(pid, 0);
    }

    // A sanitized gateway is told what this test program's own runtime is
    // told (GatewayRig.cpp): the slow stack walk, and GLib's and GStreamer's
    // races behind their own locks. Its leak check is whole: GLib's old
    // quark arrays are left out by the program itself, as by this one
    // (tools/gateway/app/QuarkBlocks.h), and nothing else.
    std::vector<std::string> SanitizerEnvironment() {
        if (!velunor::faults::kUnderSanitizer) {
            return {};
        }
        std::ofstream(dir / "tsan.supp") << __tsan_default_suppressions();
        const auto options = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(name) + "=" + (value != nullptr ? value : "") + ":";
        };
        return {options("ASAN_OPTIONS") + __asan_default_options(),
                options("TSAN_OPTIONS") + "suppressions=" + (dir / "tsan.supp").string()};
    }

    // The RTSP port of the start line, once it is there; 0 when the
    // gateway ended first (its status in `status`) or it did not come.
    std::uint16_t RtspPort(int& status) { return WaitServing(log, "rtsp", pid, status); }

    // SIGTERM; the status it ended with.
    int Stop() {
        const int status = EndOnSigterm(pid);
        pid = -1;
        return status;
    }

    static std::string Url(std::uint16_t port) {
        return "rtsp://127.0.0.1:" + std::to_string(port) + "/velunor";
    }

    std::filesystem::path dir;
    std::filesystem::path log;
    pid_t pid = -1;
};

TEST_F(RtspProgram, TheStartLineSaysThatRtspAsksForThePassword) {
    std::ofstream(dir / "password") << "watcher:s3cret\n";
    Start({}, {"--password-file", (dir / "password").string()});
    int status = 0;
    const std::uint16_t port = RtspPort(status);
    ASSERT_NE(port, 0) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("/velunor (basic authentication)\n"), std::string::npos)
        << ReadFile(log);
    EXPECT_EQ(Stop(), 0);
}

// --request-timeout reaches both servers: with 30 s, connections that have
// sent nothing are still open after 7 s on either port (by default the
// gateway closes them at 5 s; a timer is never early, so this holds on a
// loaded machine too).
TEST_F(RtspProgram, RequestTimeoutGivesSilentConnectionsLongerOnBothPorts) {
    Start({}, {"--request-timeout", "30"});
    int status = 0;
    const std::uint16_t rtsp = RtspPort(status);
    ASSERT_NE(rtsp, 0) << ReadFile(log);
    const std::uint16_t http = WaitServing(log, "http", pid, status);
    ASSERT_NE(http, 0) << ReadFile(log);
    Pumping([&] {
        const auto silent = [](std::uint16_t port) {
            bool closed = true;
            PlainReply(port, "", std::chrono::seconds(7), &closed);
            return closed;
        };
        auto httpClosed = std::async(std::launch::async, silent, http);
        EXPECT_FALSE(silent(rtsp)) << "the RTSP connection was closed before 7 s";
        EXPECT_FALSE(httpClosed.get()) << "the HTTP connection was closed before 7 s";
    });
    EXPECT_EQ(Stop(), 0);
}

// --max-clients caps RTSP's connections as it caps HTTP's.
TEST_F(RtspProgram, MaxClientsCapsTheRtspConnectionsToo) {
    Start({}, {"--max-clients", "2"});
    int status = 0;
    const std::uint16_t port = RtspPort(status);
    ASSERT_NE(port, 0) << ReadFile(log);
    Pumping([&] {
        // Two connections, each answered: both are the server's clients.
        RtspConnection first(port);
        RtspConnection second(port);
        EXPECT_EQ(first.Request("OPTIONS", Url(port)).status, 200);
        EXPECT_EQ(second.Request("OPTIONS", Url(port)).status, 200);
        // A third is closed unanswered (not by the idle timeout: it asks).
        RtspConnection third(port);
        const Reply refused = third.Request("OPTIONS", Url(port), "", std::nullopt, 15s);
        EXPECT_EQ(refused.status, 0) << "a third connection was answered: " << refused.headers;
        second.Close();
        // Room again once one has gone (the server sees it go soon after).
        Reply again;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (again.status != 200 && std::chrono::steady_clock::now() < end) {
            RtspConnection next(port);
            again = next.Request("OPTIONS", Url(port), "", std::nullopt, 2s);
        }
        EXPECT_EQ(again.status, 200);
    });
    EXPECT_EQ(Stop(), 0);
}

TEST_F(RtspProgram, RunningOutOfDescriptorsMakesNoThreadSpin) {
    // 64 descriptors, and twice as many connections as that: the listening
    // socket stays readable while no accept can succeed.
    Start({"/usr/bin/prlimit", "--nofile=64:64", "--"});
    int status = 0;
    const std::uint16_t port = RtspPort(status);
    ASSERT_NE(port, 0) << ReadFile(log);
    const double cost = Pumping([&] {
        // Connections that do not wait for the server's accept (those
        // beyond the listening backlog would block), until the gateway has
        // no descriptor left, and some more waiting in the backlog.
        std::vector<int> flood;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto connect = [&](int count) {
            for (int i = 0; i < count; ++i) {
                flood.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                ::connect(flood.back(), reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        };
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (OpenDescriptors(pid) < 64 && std::chrono::steady_clock::now() < end) {
            connect(8);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_GE(OpenDescriptors(pid), 64) << "the gateway's descriptors did not run out";
        connect(32);
        std::this_thread::sleep_for(500ms);
        const double before = CpuSeconds(pid);
        std::this_thread::sleep_for(3s);
        const double spent = CpuSeconds(pid) - before;
        for (const int fd : flood) {
            close(fd);
        }
        return spent;
    });
    // A thread that spins takes all of the 3 s; the gateway's own work
    // (its viewer of the relay at the camera's rate) a small part of it,
    // even under a sanitizer.
    EXPECT_LT(cost, 1.2) << "CPU seconds over 3 s with no descriptor left";
    std::cout << "CPU over 3 s with no descriptor left: " << cost << " s\n";
    // Once the flood has gone, RTSP serves again.
    const Reply again = Pumping([&] {
        Reply reply;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (reply.status == 0 && std::chrono::steady_clock::now() < end) {
            RtspConnection c(port);
            reply = c.Request("OPTIONS", Url(port), "", std::nullopt, 2s);
        }
        return reply;
    });
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(RtspProgram, RequestsThatMakeTheLibrariesWarnLeaveStderrBounded) {
    Start({});
    int status = 0;
    const std::uint16_t port = RtspPort(status);
    ASSERT_NE(port, 0) << ReadFile(log);
    const auto before = ReadFile(log).size();
    std::string transport = "Transport: ";
    for (int i = 0; i < 2000; ++i) {
        transport += "RTP/AVP;";
    }
    const int answered = Pumping([&] {
        int count = 0;
        for (int connection = 0; connection < 10; ++connection) {
            RtspConnection c(port);
            for (int i = 0; i < 10; ++i) {
                count += c.Request("SETUP", Url(port) + "/stream=0", transport + "\r\n").status > 0;
            }
        }
        return count;
    });
    EXPECT_EQ(answered, 100);
    std::this_thread::sleep_for(500ms);
    const std::string text = ReadFile(log);
    const std::string added = text.substr(std::min(before, text.size()));
    const auto lines = std::count(added.begin(), added.end(), '\n');
    std::cout << "100 requests added " << lines << " lines, " << added.size() << " bytes\n";
    EXPECT_LE(lines, 5) << added.substr(0, 2000);
    std::cout << added.substr(0, 400);
    EXPECT_EQ(Stop(), 0);
}

// One case a limit, each a test of its own: a gateway's start under a
// sanitizer-free build beside a loaded machine takes seconds, five in a row
// more than one test's time.
class RtspProgramAddressSpace : public RtspProgram, public ::testing::WithParamInterface<int> {};

TEST_P(RtspProgramAddressSpace, TooSmallEndsItWithOneLineOrRefusesOneClient) {
    if (velunor::faults::kUnderSanitizer) {
        GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
    }
    if (!testkit::Emulator().empty()) {
        GTEST_SKIP() << "under " << testkit::Emulator() << " the limit holds the emulator";
    }
    const int mebibytes = GetParam();
    Start({"/usr/bin/prlimit", "--as=" + std::to_string(mebibytes << 20), "--"});
    int status = 0;
    const std::uint16_t port = RtspPort(status);
    if (port == 0) {
        const std::string text = ReadFile(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << "\n" << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.rfind("velunor-gateway: ", 0), 0U) << text;
        return;
    }
    // It serves: a client that plays gets the stream or a refusal, and the
    // gateway goes on.
    Pumping([&] {
        RtspConnection c(port);
        int answer = 0;
        if (!c.Play(Url(port), std::nullopt, answer).empty()) {
            c.CountPictures(1s);
        }
    });
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it ended: " << status << "\n" << ReadFile(log);
    EXPECT_EQ(Stop(), 0);
}

// 64 MiB ends the start; 512 MiB serves. Between them the limit may fall
// inside one of GLib's own allocations, and GLib's allocator aborts the
// process then, by design (g_malloc never returns null): Debian 13's GLib did
// so at 128 to 256 MiB while a client began to play. Those limits are left
// out, as no outcome of ours is certain there.
INSTANTIATE_TEST_SUITE_P(Limits, RtspProgramAddressSpace, ::testing::Values(64, 512),
                         [](const ::testing::TestParamInfo<int>& each) {
                             return std::to_string(each.param) + "MiB";
                         });

}  // namespace
}  // namespace gatewaytest
