/*
 * Runs the current test a second time in a fresh network namespace and prepares the network there.
 * The parent probes with OwnNetworkMissing, then RunInOwnNetwork starts this same binary under
 * unshare with a filter for that one test and a mark in its environment. In the child InOwnNetwork
 * finds the mark, and SetUpOwnNetwork has to come before anything that needs an address.
 */
#include "tests/gateway/OwnNetwork.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include "tests/gateway/Program.h"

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
    // A shell ended by a signal gives -1, which callers comparing with 0 take as failure.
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
    // Namespaces may be had where veth links are not, so this is probed apart.
    if (Shell("unshare --net sh -c 'ip link add velunor-a type veth peer name velunor-b' "
              "2>/dev/null") != 0) {
        return "cannot make a veth pair in a network namespace here";
    }
    return "";
}

int RunInOwnNetwork(const std::filesystem::path& log, std::chrono::seconds limit) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code failed;
    // Resolved here in the parent: handed on unresolved, the link would name unshare itself by the
    // time unshare follows it.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        return -1;
    }
    std::vector<std::string> argv = {
        "/usr/bin/unshare", "--net", "--", self.string(),
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    return RunWithin(std::move(argv), log.string(), limit, {std::string(kMark) + "=1"});
}

}  // namespace gatewaytest
