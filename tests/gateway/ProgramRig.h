#pragma once
// The real velunor-gateway program (Program.h) beside the rig's relay in
// process: its serving line waited for while the relay is pumped, and its
// end on SIGTERM.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/gateway/GatewayRig.h"

namespace gatewaytest {

class ProgramRig : public GatewayRig {
protected:
    // The port of the line "velunor-gateway: serving SCHEME://127.0.0.1:PORT"
    // in the program's standard error (`log`), once that line is whole. 0
    // when the program ended first (then `pid` is -1 and its status in
    // `status`) or the line did not come within `limit`. The limit only
    // stops a start that hangs: a sanitized gateway on a loaded machine
    // took more than 10 s to load GStreamer's plugins before its line.
    static std::uint16_t WaitServing(const std::filesystem::path& log, const std::string& scheme,
                                     pid_t& pid, int& status,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Sends SIGTERM and waits for the end (a failure when it does not come
    // within `limit`); the status it ended with, or -1.
    static int EndOnSigterm(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));
};

}  // namespace gatewaytest
