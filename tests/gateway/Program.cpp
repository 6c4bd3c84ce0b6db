#include "tests/gateway/Program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

extern char** environ;

namespace gatewaytest {

namespace {

// The programs Spawn started. Those a test leaves running (an assertion
// that fails returns before the test's own SIGTERM) are killed when this
// process ends: a program left behind would keep ctest's end of the
// output pipe open, and ctest would wait for it until the time limit.
class Children {
public:
    void Add(pid_t pid) {
        std::lock_guard lock(m_mutex);
        m_pids.push_back(pid);
    }

    ~Children() {
        std::lock_guard lock(m_mutex);
        for (const pid_t pid : m_pids) {
            // Not waited for yet: still this process's child, so the number
            // is no other process's.
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

private:
    std::mutex m_mutex;
    std::vector<pid_t> m_pids;  // guarded by m_mutex
};

Children& Spawned() {
    static Children children;
    return children;
}

}  // namespace

// Starts the program with its standard error into `errPath`; its pid, or -1.
// `extraEnv` ("NAME=value") is added to this process's environment.
pid_t Spawn(std::vector<std::string> argv, const std::string& errPath,
            std::vector<std::string> extraEnv) {
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto named = [&](const std::string& extra) {
            return entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        };
        if (std::none_of(extraEnv.begin(), extraEnv.end(), named)) {
            env.push_back(*e);
        }
    }
    for (auto& e : extraEnv) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    Spawned().Add(pid);
    return pid;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint16_t ServingPort(const std::string& log, const std::string& scheme) {
    const std::string serving = "velunor-gateway: serving " + scheme + "://127.0.0.1:";
    const auto at = log.find(serving);
    if (at == std::string::npos || log.find('\n', at) == std::string::npos) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::strtoul(log.c_str() + at + serving.size(), nullptr, 10));
}

double CpuSeconds(pid_t pid) {
    // /proc/PID/stat: the 14th and 15th fields, after the name in parentheses.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stoull(field);
        } else if (i == 15) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace gatewaytest
