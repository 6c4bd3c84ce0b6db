// velunor-fakecam: runs a command with the test camera as its /dev.
//
//   velunor-fakecam [--plug MODE:N]... [--commands] [--] COMMAND [ARG]...
//   velunor-fakecam --check
//   velunor-fakecam --picture MODE FRAME
//
// The command runs in a private mount namespace whose /dev holds null,
// zero, full, random, urandom, tty, pts, a private shm, and the cameras
// plugged with --plug (MODE:N puts a camera of MODE at /dev/videoN). It
// finds the control file at $VELUNOR_FAKECAM_CONTROL (plug, unplug, reset)
// and the status file at $VELUNOR_FAKECAM_STATUS. With --commands, control
// commands are also read one per line from standard input, each answered on
// standard output with "ok" or "error: <why>" (the command's standard input
// is then /dev/null).
//
// The private /dev is built in steps (root, /dev/fuse, the mount namespace,
// private propagation, a tmpfs over /dev with the nodes, the FUSE mount).
// Where a step fails the command never runs: the launcher writes
// "velunor-fakecam: skipped: <the step>: <why>" to standard output and exits
// with 77 (a skip to ctest), so nothing ever runs in the machine's own /dev.
// --check takes the same steps in a child process that then ends, and
// prints the first that failed with its reason (exit 77), or exits with 0
// when the camera can run. (--require, once needed for the refusal, is
// accepted and changes nothing.)
//
// --picture writes to standard output the 320 x 240 picture (RGB, top-down)
// that a program asking a camera of MODE for 320 x 240 should hold for the
// frame number: the scene as sent, or for an MJPEG camera the frame's JPEG
// as libjpeg-turbo decodes it; for a camera without 320 x 240, the middle of
// its smallest size that covers it, scaled down (ScaleMiddle). (A YUYV
// camera's picture comes out of libv4l2 within a tolerance of this.)
//
// The exit status is the command's (128 + signal when a signal ended it).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/camera/fakecam/CameraFs.h"
#include "tests/camera/fakecam/CommandReader.h"
#include "tests/camera/fakecam/Modes.h"
#include "tests/camera/fakecam/Picture.h"
#include "tests/camera/fakecam/PrivateDev.h"

namespace {

constexpr int kSkipped = 77;

int Usage() {
    std::string modes;
    for (const std::string& name : fakecam::ModeNames()) {
        modes += (modes.empty() ? "" : "|") + name;
    }
    std::fprintf(stderr,
                 "usage: velunor-fakecam [--plug MODE:N]... [--commands] [--] COMMAND "
                 "[ARG]...\n"
                 "       velunor-fakecam --check\n"
                 "       velunor-fakecam --picture MODE FRAME\n"
                 "MODE: %s\n",
                 modes.c_str());
    return 2;
}

pid_t g_child = -1;

void Forward(int signal) {
    if (g_child > 0) {
        ::kill(g_child, signal);
    }
}

int WritePicture(const std::string& modeName, const std::string& frameText) {
    const std::optional<fakecam::Mode> mode = fakecam::FindMode(modeName);
    if (!mode || mode->formats.empty()) {
        return Usage();
    }
    const auto frame = static_cast<std::uint32_t>(std::stoul(frameText));
    const fakecam::Format& format = mode->formats.front();
    // The smallest size that covers 320 x 240 (320 x 240 itself when offered).
    fakecam::Size size = format.sizes.front();
    for (const fakecam::Size& s : format.sizes) {
        if (s.width >= 320 && s.height >= 240 && s.width * s.height <= size.width * size.height) {
            size = s;
        }
    }
    const int w = static_cast<int>(size.width);
    const int h = static_cast<int>(size.height);
    std::vector<std::uint8_t> rgb = fakecam::ScenePicture(w, h, frame);
    if (format.pixelFormat == fakecam::kMjpeg) {
        rgb = fakecam::FromJpeg(fakecam::ToJpeg(rgb, w, h), w, h);
    }
    if (w != 320 || h != 240) {
        rgb = fakecam::ScaleMiddle(rgb, w, h, 320, 240);
    }
    return std::fwrite(rgb.data(), 1, rgb.size(), stdout) == rgb.size() ? 0 : 1;
}

[[noreturn]] void RunCommand(char** command) {
    ::execvp(command[0], command);
    std::fprintf(stderr, "velunor-fakecam: cannot run %s: %s\n", command[0], std::strerror(errno));
    std::_Exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> plugs;
    bool commands = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--check") {
            const std::string why = fakecam::TryPrivateDev();
            if (!why.empty()) {
                std::printf("%s\n", why.c_str());
                return kSkipped;
            }
            return 0;
        }
        if (arg == "--picture" && first + 2 < argc) {
            return WritePicture(argv[first + 1], argv[first + 2]);
        }
        if (arg == "--plug" && first + 1 < argc) {
            std::string wanted = argv[++first];
            const auto colon = wanted.find(':');
            if (colon == std::string::npos) {
                return Usage();
            }
            plugs.push_back("plug " + wanted.substr(0, colon) + " " + wanted.substr(colon + 1));
        } else if (arg == "--commands") {
            commands = true;
        } else if (arg == "--require") {
            // Accepted from older callers: the launcher refuses in any case.
        } else if (arg == "--") {
            ++first;
            break;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            break;
        }
    }
    if (first >= argc) {
        return Usage();
    }
    char** command = argv + first;

    // The command's environment is set while this process has one thread:
    // the file system's threads read the environment (libfuse's loop calls
    // getenv), and a setenv beside a getenv may free what it reads.
    ::setenv("VELUNOR_FAKECAM_CONTROL", fakecam::kControlPath, 1);
    ::setenv("VELUNOR_FAKECAM_STATUS", fakecam::kStatusPath, 1);

    fakecam::CameraFs fs;
    if (const std::string why = fakecam::EnterPrivateDev(fs); !why.empty()) {
        std::printf("velunor-fakecam: skipped: %s\n", why.c_str());
        return kSkipped;
    }
    fs.StartServing();
    for (const std::string& plug : plugs) {
        if (const std::string error = fs.Command(plug); !error.empty()) {
            std::fprintf(stderr, "velunor-fakecam: %s\n", error.c_str());
            fs.Unmount();
            return 2;
        }
    }
    g_child = ::fork();
    if (g_child < 0) {
        std::perror("velunor-fakecam: fork");
        return 1;
    }
    if (g_child == 0) {
        if (commands) {
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, 0);
            }
        }
        RunCommand(command);
    }
    struct sigaction forward {};
    forward.sa_handler = Forward;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::sigaction(s, &forward, nullptr);
    }
    std::optional<fakecam::CommandReader> reader;
    if (commands) {
        reader.emplace(fs);
    }
    int status = 0;
    while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
    }
    reader.reset();  // no command runs while the file system goes
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The cameras go and the mount is detached; should a worker not end,
    // the namespace ends with this process all the same.
    std::thread([result] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::fprintf(stderr, "velunor-fakecam: the file system did not end; leaving\n");
        std::_Exit(result);
    }).detach();
    fs.Unmount();
    return result;
}
