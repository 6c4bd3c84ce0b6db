#pragma once
// A test that runs in a network namespace of its own: the test program runs
// that one test again in a child (unshare --net), whose network holds
// loopback and a veth pair with an address of the benchmarking range
// (198.18.0.1/24) and a default route through it, for Chromium, which
// gathers no WebRTC candidate on loopback alone. Nothing there reaches out
// of the namespace: the pair's other end has no address, and the
// namespace's firewall rules (nft) are its own.

#include <chrono>
#include <filesystem>
#include <string>

namespace gatewaytest {

// True in the child, where the test's body runs.
bool InOwnNetwork();

// In the child: loopback and the pair up; false with the reason.
bool SetUpOwnNetwork(std::string& error);

// In the parent: whether namespaces can be made here ("" when they can,
// else why not: the test is skipped).
std::string OwnNetworkMissing();

// In the parent: runs the current test in the child, its output into
// `log`; the child's exit status, or -1 when it had to be killed after
// `limit`.
int RunInOwnNetwork(const std::filesystem::path& log, std::chrono::seconds limit);

// Runs `command` through the shell (in the namespace, in the child); its
// exit status.
int Shell(const std::string& command);

}  // namespace gatewaytest
