#include "tests/gateway/OwnNetwork.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace gatewaytest {

namespace {

constexpr const char* kMark = "VELUNOR_TEST_OWN_NETWORK";

}  // namespace

bool InOwnNetwork() {
    const char* mark = std::getenv(kMark);
    return mark != nullptr && std::string(mark) == "1";
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SetUpOwnNetwork(std::string& error) {
    // No IPv6: the pair's link-local addresses, come a moment later, were a
    // change of network to Chromium, which failed the requests under way
    // (net::ERR_NETWORK_CHANGED).
    const char* kCommands =
        "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
        "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
        "ip link set lo up && ip link add velunor-a type veth peer name velunor-b && "
        "ip addr add 198.18.0.1/24 dev velunor-a && ip link set velunor-a up && "
        "ip link set velunor-b up && ip route add default via 198.18.0.2 dev velunor-a";
    if (Shell(kCommands) != 0) {
        error = std::string("cannot set up the namespace's network: ") + kCommands;
        return false;
    }
    return true;
}

std::string OwnNetworkMissing() {
    if (Shell("unshare --net true 2>/dev/null") != 0) {
        return "cannot make a network namespace here (unshare --net needs root or user "
               "namespaces)";
    }
    if (Shell("unshare --net sh -c 'ip link add velunor-a type veth peer name velunor-b' "
              "2>/dev/null") != 0) {
        return "cannot make a veth pair in a network namespace here";
    }
    return "";
}

int RunInOwnNetwork(const std::filesystem::path& log, std::chrono::seconds limit) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        return -1;
    }
    std::vector<std::string> argv = {
        "/usr/bin/unshare", "--net", "--", self.string(),
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back(std::string(kMark) + "=1");
    std::vector<char*> rawArgs;
    for (auto& a : argv) {
        rawArgs.push_back(a.data());
    }
    rawArgs.push_back(nullptr);
    std::vector<char*> rawEnv;
    for (auto& e : env) {
        rawEnv.push_back(e.data());
    }
    rawEnv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace gatewaytest
