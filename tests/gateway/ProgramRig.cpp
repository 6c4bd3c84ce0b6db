/*
 * Waits for the gateway's serving line and for its end by polling inside Pump, so that the relay
 * in this process goes on working meanwhile.
 */
#include "tests/gateway/ProgramRig.h"

#include <signal.h>
#include <sys/wait.h>

#include "tests/gateway/Program.h"

namespace gatewaytest {

std::uint16_t ProgramRig::WaitServing(const std::filesystem::path& log, const std::string& scheme,
                                      pid_t& pid, int& status, std::chrono::milliseconds limit) {
    std::uint16_t port = 0;
    status = -1;
    Pump(
        [&] {
            port = ServingPort(ReadFile(log), scheme);
            if (port != 0) {
                return true;
            }
            // Asked after the log: a program that wrote its line and then ended still gives its
            // port, and is left for the caller to wait for.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            return false;
        },
        limit);
    return port;
}

int ProgramRig::EndOnSigterm(pid_t pid, std::chrono::milliseconds limit) {
    kill(pid, SIGTERM);
    int status = -1;
    EXPECT_TRUE(Pump([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
        << "the gateway did not end on SIGTERM";
    return status;
}

}  // namespace gatewaytest
