// The real velunor-view --stats, stopped (SIGSTOP) for longer than a few
// of its seconds and then continued: it writes one line for the time that
// passed, not one for every second it missed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/FakeRelay.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

TEST(StatsAfterAStall, OneLineForTheTimeThatPassed) {
    viewertest::FakeRelay relay;  // takes no connection: the viewer waits for a slot
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string port = std::to_string(relay.port());
    std::vector<std::string> argv = {VELUNOR_VIEW_BINARY, "--stats", "--seconds", "5",
                                     "127.0.0.1",         port};
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    std::this_thread::sleep_for(1300ms);  // the line at 1 s is out
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(2500ms);  // the seconds at 2 and 3 pass unseen
    kill(pid, SIGCONT);

    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<double> seconds;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        double s = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "{\"seconds\":%lf,", &s), 1) << text;
        seconds.push_back(s);
    }
    // 1 s, one line at the continue (about 3.8 s), 4 s, and the last at 5 s.
    ASSERT_GE(seconds.size(), 3U) << text;
    ASSERT_LE(seconds.size(), 5U) << text;
    // Every line but the last one (written at the stop) is at least half a
    // second after the one before: no burst of caught-up lines.
    for (std::size_t i = 1; i + 1 < seconds.size(); ++i) {
        EXPECT_GE(seconds[i] - seconds[i - 1], 0.5) << text;
    }
}

}  // namespace
