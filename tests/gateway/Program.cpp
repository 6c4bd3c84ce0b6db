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
#include <thread>
#include <utility>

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

// This process's environment, with `extraEnv` ("NAME=value") in place of
// variables of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto named = [&](const std::string& extra) {
            return entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        };
        if (std::none_of(extraEnv.begin(), extraEnv.end(), named)) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
}

// The pointers execve takes, ending in null; `strings` must outlive them.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> raw;
    for (auto& s : strings) {
        raw.push_back(s.data());
    }
    raw.push_back(nullptr);
    return raw;
}

// Starts the program with its standard error (and with `stdoutToo` its
// standard output) into `logPath`; its pid, or -1.
pid_t Start(std::vector<std::string> argv, const std::string& logPath, bool stdoutToo,
            const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = Environment(extraEnv);
    const std::vector<char*> rawArgs = Pointers(argv);
    const std::vector<char*> rawEnv = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stdoutToo) {
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    Spawned().Add(pid);
    return pid;
}

}  // namespace

pid_t Spawn(std::vector<std::string> argv, const std::string& errPath,
            std::vector<std::string> extraEnv) {
    return Start(std::move(argv), errPath, false, extraEnv);
}

int RunWithin(std::vector<std::string> argv, const std::string& logPath,
              std::chrono::milliseconds limit, std::vector<std::string> extraEnv) {
    const pid_t pid = Start(std::move(argv), logPath, true, extraEnv);
    if (pid < 0) {
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
