/*
 * Runs the program's main window as a modal dialog and steps a measurement through its phases from
 * a timer served by that dialog's message loop. The phases share the locals of RunWindowed: the
 * viewers join, the relay settles for a second, then CPU counters from /proc and the viewers'
 * frame counts are read at both ends of the recording span. Ending the dialog hands control back,
 * and only then are the differences turned into percentages and the arrivals into latencies. A run
 * whose viewers do not all start receiving ends the process instead of returning figures.
 */
#include "bench/relay/WindowRun.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/RelayApp.h"
#include "app/RelayDlg.h"
#include "bench/relay/Figures.h"
#include "platform/qt/widgets/GuiEngineScope.h"
#include "platform/win/Dialog.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Window.h"
#include "res/ProgramResources.h"
#include "tests/kit/FrameRecord.h"
#include "tests/kit/FreePort.h"
#include "tests/kit/RampCamera.h"
#include "tools/viewer/lib/ClientThread.h"

// After the platform headers: the viewer library brings in the POSIX socket
// headers, whose macros would hide the platform's names.
#include "bench/relay/BenchViewer.h"

namespace relaybench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The whole of a small file, or empty.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        // Reads until fread gives 0 and does not ask for the size first: files under /proc report
        // a size of 0 though they have content.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
            text.append(buffer, n);
        }
        std::fclose(f);
    }
    return text;
}

// CPU seconds of one task, to the nanosecond: the first field of its
// schedstat file (the stat file's user and system times count whole clock
// ticks, 10 ms, too coarse for a process that runs a few ms a second).
double TaskCpuSeconds(const std::string& taskDir) {
    const std::string text = ReadSmallFile(taskDir + "/schedstat");
    // atof stops at the first space, so only the first field counts: 2500000000 becomes 2.5. A
    // task that has gone leaves an empty text and so 0.
    return std::atof(text.c_str()) / 1e9;
}

// The same for a whole process: the sum over its tasks.
double ProcessCpuSeconds(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double sum = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                sum += TaskCpuSeconds(tasks + "/" + e->d_name);
            }
        }
        closedir(dir);
    }
    return sum;
}

std::string TaskName(int tid) {
    std::string name = ReadSmallFile("/proc/self/task/" + std::to_string(tid) + "/comm");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::set<int> Tasks() {
    std::set<int> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                tids.insert(std::atoi(e->d_name));
            }
        }
        closedir(dir);
    }
    return tids;
}

// The X server of $DISPLAY: a process named Xvfb, Xorg or X whose command
// line names the display.
int FindXServer() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) {
        return 0;
    }
    std::string want = display;
    // Keeps the display number only: "localhost:10.0" becomes ":10.0" here and ":10" once the
    // screen is cut off, the form in which a server is given its display on the command line.
    want = want.substr(want.find(':'));
    if (const auto dot = want.find('.'); dot != std::string::npos) {
        want.resize(dot);
    }
    int found = 0;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) {
                continue;
            }
            const std::string cmd = ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
            std::vector<std::string> args;
            std::string arg;
            for (char c : cmd) {
                if (c == '\0') {
                    args.push_back(arg);
                    arg.clear();
                } else {
                    arg += c;
                }
            }
            if (args.empty()) {
                continue;
            }
            const std::string exe = args[0].substr(args[0].rfind('/') + 1);
            if (exe != "Xvfb" && exe != "Xorg" && exe != "X") {
                continue;
            }
            for (const std::string& a : args) {
                // Whole arguments are compared, so ":1" does not match a server on ":10".
                if (a == want) {
                    found = pid;
                }
            }
        }
        closedir(dir);
    }
    return found;
}

// Runs the phases of the run from the dialog's own loop: a message window
// whose 50 ms timer looks at the clock.
class Conductor : public win::WindowProcedure {
public:
    // The step returns true to be called again and false once it has finished. The timer is served
    // only while this thread pumps messages, which during the run happens inside DoModal.
    explicit Conductor(std::function<bool()> step) : m_step(std::move(step)) {
        m_window = win::CreateMessageWindow(this);
        win::SetTimer(m_window, 1, 50, nullptr);
    }
    ~Conductor() override { win::DestroyWindow(m_window); }
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;

    win::LRESULT WindowProc(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) override {
        if (message == win::WM_TIMER && m_step && !m_step()) {
            // Cleared after the call has returned, since doing it from within the step would
            // destroy the lambda while it runs. The null test above keeps a finished step from
            // being called again.
            m_step = nullptr;
            win::KillTimer(m_window, 1);
        }
        return 0;
    }

private:
    std::function<bool()> m_step;
    win::HWND m_window = nullptr;
};

}  // namespace

WindowFigures RunWindowed(int viewerCount, double seconds, int xServerPid, bool placeTicks,
                          bool everyTick) {
    qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Native);
    velunor::RegisterProgramResources();
    testkit::RampCamera camera(30);
    const std::uint16_t port = testkit::FindFreePort();
    velunor::CRelayApp app;
    velunor::CRelayDlg dlg(port);
    dlg.m_bPlaceTicks = placeTicks;  // the window places nothing while it packs every tick
    dlg.m_bOncePerPicture = !everyTick;
    app.m_pMainWnd = &dlg;
    if (xServerPid == 0) {
        xServerPid = FindXServer();
    }

    const int mainTid = static_cast<int>(syscall(SYS_gettid));
    std::atomic<bool> recording{false};
    std::vector<std::unique_ptr<BenchViewer>> viewers;
    std::set<int> ownTasks;
    std::map<int, double> cpuBefore;
    double xBefore = 0;
    std::uint64_t framesBefore = 0;
    Clock::time_point t0, t1, receivingSince;
    std::map<int, double> cpuAfter;
    double xAfter = 0;
    std::uint64_t framesAfter = 0;
    bool failed = false;

    const auto frames = [&] {
        std::uint64_t n = 0;
        for (const auto& v : viewers) {
            n += v->client.Snapshot().stats.frames;
        }
        return n;
    };
    // Both readings take the same ownTasks set, so each thread in cpuAfter has its earlier value
    // in cpuBefore.
    const auto cpuOf = [&](const std::set<int>& tids) {
        std::map<int, double> cpu;
        for (int tid : tids) {
            cpu[tid] = TaskCpuSeconds("/proc/self/task/" + std::to_string(tid));
        }
        return cpu;
    };

    enum class Phase { Starting, Joining, Settling, Recording, Done } phase = Phase::Starting;
    const auto started = Clock::now();
    // Declared after everything the lambda captures by reference, so it is destroyed, and its
    // timer window with it, before those locals.
    Conductor conductor([&] {
        const auto now = Clock::now();
        switch (phase) {
            case Phase::Starting:
                // The set taken next is not refreshed later, so a thread of the program has to
                // exist by then to be counted; the wait gives them time to start.
                if (now - started < 500ms) {
                    return true;
                }
                ownTasks = Tasks();  // before the viewers: theirs are left out
                for (int i = 0; i < viewerCount; ++i) {
                    viewers.push_back(std::make_unique<BenchViewer>(
                        port, recording, static_cast<std::size_t>(seconds * 40)));
                    viewers.back()->client.Start();
                }
                phase = Phase::Joining;
                return true;
            case Phase::Joining: {
                bool all = true;
                for (const auto& v : viewers) {
                    all = all && v->client.Snapshot().phase == viewer::Phase::Receiving;
                }
                if (all) {
                    receivingSince = now;
                    phase = Phase::Settling;
                } else if (now - started > 15s) {
                    // The 15 s count from the start of the run, not of this phase, so joining has
                    // about 14.5 s. The dialog has to be ended here, or DoModal would go on with
                    // no step left to stop it.
                    failed = true;
                    win::EndDialog(dlg.m_hWnd, 2);
                    return false;
                }
                return true;
            }
            case Phase::Settling:
                if (now - receivingSince < 1s) {
                    return true;
                }
                // The counters are read before t0 and, at the other end, after t1, so the CPU
                // spans enclose the wall-clock span they are divided by.
                framesBefore = frames();
                cpuBefore = cpuOf(ownTasks);
                xBefore = xServerPid > 0 ? ProcessCpuSeconds(xServerPid) : 0;
                recording = true;
                t0 = Clock::now();
                phase = Phase::Recording;
                return true;
            case Phase::Recording:
                if (now - t0 < std::chrono::duration<double>(seconds)) {
                    return true;
                }
                // The end is noticed only on a 50 ms tick, so a 10 s run may last 10.04 s; the
                // figures divide by this real length, not by the seconds asked for.
                t1 = Clock::now();
                cpuAfter = cpuOf(ownTasks);
                xAfter = xServerPid > 0 ? ProcessCpuSeconds(xServerPid) : 0;
                recording = false;
                framesAfter = frames();
                phase = Phase::Done;
                win::EndDialog(dlg.m_hWnd, 1);
                return false;
            case Phase::Done:
                return false;
        }
        return false;
    });
    // Blocks while the conductor works in its loop. The dialog's result is not looked at: `failed`
    // and `phase` tell how the run ended, so a window closed early counts as a failure too.
    dlg.DoModal();
    for (auto& v : viewers) {
        v->client.Stop();
    }
    WindowFigures f;
    if (failed || phase != Phase::Done) {
        std::fprintf(stderr, "bench_relay: the windowed run did not get its viewers going\n");
        std::exit(1);
    }
    const double window = std::chrono::duration<double>(t1 - t0).count();
    double process = 0;
    std::printf("== the windowed relay (main window and preview on %s), %d viewers, %.1f s ==\n",
                std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "?", viewerCount, window);
    for (const auto& [tid, after] : cpuAfter) {
        // CPU seconds over wall seconds: 0.35 s spent in a 10 s span is 3.5 percent. The process
        // figure sums over threads, so it can pass 100.
        const double spent = after - cpuBefore[tid];
        process += spent;
        if (spent > 0) {
            std::printf("thread %-16s %6.2f %% of one core%s\n", TaskName(tid).c_str(),
                        100 * spent / window, tid == mainTid ? "  (the main thread)" : "");
        }
        if (tid == mainTid) {
            f.mainThreadPercent = 100 * spent / window;
        }
    }
    f.processPercent = 100 * process / window;
    f.xServerPercent = xServerPid > 0 ? 100 * (xAfter - xBefore) / window : -1;

    std::vector<double> latencies;
    for (const auto& v : viewers) {
        for (const auto& a : v->arrivals) {
            Clock::time_point captured;
            // Leaves out the first 100 ms, about three pictures at 30 a second, and arrivals that
            // FindCapture cannot match to a picture; neither enter the picture count printed
            // below.
            if (a.at >= t0 + 100ms && testkit::FindCapture(*camera, a.blue, a.at, captured)) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(a.at - captured).count());
            }
        }
    }
    f.latencyMedianMs = Quantile(latencies, 0.5);
    f.latencyP99Ms = Quantile(latencies, 0.99);
    // One datagram every 6 ms for each viewer: 10 s and 8 viewers give 10000 / 6 * 8 = 13333, so
    // 13200 received would be 99 percent.
    const double expected = window * 1000.0 / 6 * viewerCount;
    f.deliveredPercent = 100.0 * static_cast<double>(framesAfter - framesBefore) / expected;
    std::printf("process cpu (every thread but the viewers'): %.2f %% of one core\n",
                f.processPercent);
    if (f.xServerPercent >= 0) {
        std::printf("X server cpu (pid %d): %.2f %% of one core\n", xServerPid, f.xServerPercent);
    } else {
        std::printf("X server cpu: no X server found for DISPLAY\n");
    }
    std::printf("latency capture time stamp to viewer ms: median %.2f, p99 %.2f (%zu pictures)\n",
                f.latencyMedianMs, f.latencyP99Ms, latencies.size());
    std::printf("datagrams received: %.2f %% of 166.67 a second per viewer\n", f.deliveredPercent);
    std::fflush(stdout);
    return f;
}

}  // namespace relaybench
