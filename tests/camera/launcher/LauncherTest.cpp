// velunor-fakecam where it cannot build its private /dev: each refusal
// gives the status 77 and names its step and reason, and the command never
// runs (it would leave a marker file and a line). And where / is not a
// mount point (a chroot, as package builders run tests) the camera works.
// The conditions are made in a child process just before the launcher runs
// (Conditions.h); those that need root skip without it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/camera/launcher/Conditions.h"
#include "tests/kit/Emulation.h"

namespace launchertest {
namespace {

using namespace std::chrono_literals;

constexpr int kConditionNotMade = 125;

// Under user-mode emulation the launcher, another processor's program, runs
// by the machine's emulator, which loads it with the loader of the
// sysroot it is told of (QEMU_LD_PREFIX): a path a chroot made here does
// not hold, and one that nobody may not read (a checkout under /root). Run
// as nobody or in a chroot, the launcher would not start at all; what these
// cases show is the launcher's own, which the native suite runs.
std::string WhyTheLauncherCannotLeaveTheEmulatorsReach() {
    const std::string emulator = testkit::Emulator();
    return emulator.empty() ? std::string()
                            : "under " + emulator +
                                  " the launcher run as nobody or in a chroot finds no loader "
                                  "(the sysroot's, QEMU_LD_PREFIX, is out of its reach)";
}

struct Ran {
    int status = -1;  // the exit status, or 128 + signal
    std::string output;
};

// Runs `argv` in a child process after `condition`, with standard output and
// error collected, within `limit`.
Ran RunUnder(const std::function<std::string()>& condition, const std::vector<std::string>& argv,
             std::chrono::seconds limit) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (const std::string why = condition(); !why.empty()) {
            const std::string line = "condition not made: " + why + "\n";
            [[maybe_unused]] const ssize_t written = ::write(2, line.data(), line.size());
            std::_Exit(kConditionNotMade);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    Ran ran;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "still running after " << limit.count() << " s";
            ::kill(child, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got > 0) {
            ran.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // the end of the output (errno means nothing after a 0)
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// A folder anyone may write in (the command runs as nobody in one case).
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fakecam-launcher-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0777);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Marker() const { return m_dir + "/the-command-ran"; }
    // A copy of the launcher in the test's folder, for a user other than
    // root: the build tree may lie where only root may enter (a checkout
    // under /root).
    std::string LauncherAnyoneMayRun() const {
        const std::string copy = m_dir + "/velunor-fakecam";
        std::filesystem::copy_file(VELUNOR_FAKECAM, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0755);
        return copy;
    }
    // `launcher` with a command that leaves the marker and a line.
    std::vector<std::string> LauncherRunningTheCommand(const std::string& launcher) const {
        return {launcher,
                "--plug",
                "yuyv:0",
                "--",
                "/bin/sh",
                "-c",
                "echo the command ran; : > " + Marker()};
    }
    std::string m_dir;
};

struct Refusal {
    const char* name;
    bool needsRoot;  // to make the condition
    bool needsFuse;  // the machine's, to get past that step to this one
    bool asAnyone;   // the launcher runs as a user other than root
    bool elsewhere;  // as nobody or in a chroot: out of an emulator's reach
    std::function<std::string(const std::string& dir)> condition;
    const char* reason;  // the start of what the launcher names
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

bool MachineHasFuse() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd >= 0;
}

class Refusals : public LauncherTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, GiveTheSkipStatusAndTheReasonAndNeverRunTheCommand) {
    const Refusal& refusal = GetParam();
    if (refusal.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "making this condition needs root";
    }
    if (refusal.needsFuse && !MachineHasFuse()) {
        GTEST_SKIP() << "no /dev/fuse here: the launcher stops at that step first";
    }
    if (const std::string why = WhyTheLauncherCannotLeaveTheEmulatorsReach();
        refusal.elsewhere && !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string dir = m_dir;
    const auto condition = [&refusal, dir] { return refusal.condition(dir); };
    const std::string launcher = refusal.asAnyone ? LauncherAnyoneMayRun() : VELUNOR_FAKECAM;
    for (const bool check : {false, true}) {
        const std::vector<std::string> argv = check ? std::vector<std::string>{launcher, "--check"}
                                                    : LauncherRunningTheCommand(launcher);
        const Ran ran = RunUnder(condition, argv, 60s);
        if (ran.status == kConditionNotMade) {
            GTEST_SKIP() << ran.output;
        }
        EXPECT_EQ(ran.status, 77) << ran.output;
        // --check answers with the reason; the launcher says it skipped.
        const std::string expected =
            (check ? "" : "velunor-fakecam: skipped: ") + std::string(refusal.reason);
        EXPECT_EQ(ran.output.rfind(expected, 0), 0u)
            << (check ? "--check" : "the launcher") << " said: " << ran.output;
        EXPECT_EQ(ran.output.find("the command ran"), std::string::npos) << ran.output;
        EXPECT_FALSE(std::filesystem::exists(Marker())) << "the command ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, Refusals,
    ::testing::Values(
        Refusal{"NotRoot", false, false, true, true,
                [](const std::string&) { return ::geteuid() ? "" : AsNobody(); },
                "not root: the test camera needs root"},
        Refusal{"NoMountNamespace", true, true, false, false,
                [](const std::string&) { return WithoutSysAdmin(); },
                "no mount namespace (unshare): Operation not permitted"},
        Refusal{"NoFuse", true, false, false, false,
                [](const std::string&) { return InDevWithoutFuse(); },
                "no FUSE here (/dev/fuse): No such file or directory"},
        Refusal{"DevIsAFolderOfAChrootsRoot", true, true, false, true,
                [](const std::string& dir) { return InChroot(false, VELUNOR_BUILD_DIR, dir); },
                "make the mounts private: / is not a mount point and /dev is a folder on the "
                "root's own mount"}),
    [](const ::testing::TestParamInfo<Refusal>& each) { return std::string(each.param.name); });

// In a chroot whose / is a plain folder and whose /dev is the machine's,
// bound in: the camera works; the README's check of a camera reads frames
// from it.
TEST_F(LauncherTest, CameraWorksInAChrootWhoseRootIsNoMountPoint) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a chroot needs root";
    }
    if (const std::string why = WhyTheLauncherCannotLeaveTheEmulatorsReach(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string dir = m_dir;
    const auto chroot = [dir] { return InChroot(true, VELUNOR_BUILD_DIR, dir); };
    const Ran check = RunUnder(chroot, {VELUNOR_FAKECAM, "--check"}, 60s);
    if (check.status == kConditionNotMade) {
        GTEST_SKIP() << check.output;
    }
    if (check.status == 77 && check.output.rfind("no FUSE here", 0) == 0) {
        GTEST_SKIP() << "the machine's /dev, bound in, has no FUSE: " << check.output;
    }
    ASSERT_EQ(check.status, 0) << check.output;
    const Ran ran = RunUnder(chroot,
                             {VELUNOR_FAKECAM, "--plug", "mjpeg:0", "--", VELUNOR_TEST_V4L2,
                              "--gtest_filter=V4l2RealCamera.*"},
                             60s);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(
        std::regex_search(ran.output, std::regex(R"(video0 \(Velunor Test MJPEG Webcam\): [1-9])")))
        << ran.output;
}

}  // namespace
}  // namespace launchertest
