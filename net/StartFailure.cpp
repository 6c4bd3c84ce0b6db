/*
 * Gives the links' opening steps their bind address and one common way to fail, from the last
 * socket error to the stderr line.
 */
#include "net/StartFailure.h"

#include <cstdio>

namespace velunor {

ws::SOCKADDR_IN AnyAddressAt(unsigned port16) {
    ws::SOCKADDR_IN address{};
    address.sin_family = ws::AF_INET;
    address.sin_port = ws::htons(static_cast<std::uint16_t>(port16));
    address.sin_addr.s_addr = ws::INADDR_ANY;
    return address;
}

void ReportStartFailure(const std::string& step, int error, unsigned port) {
    std::string reason = ws::DescribeError(error);
    // Port 0 gets no hint: the system chooses the port, or the step involved none.
    if (error == ws::WSAEACCES && port != 0 && port < 1024) {
        reason += " (ports below 1024 need CAP_NET_BIND_SERVICE)";
    }
    std::fprintf(stderr, "velunor: %s: %s\n", step.c_str(), reason.c_str());
}

bool AbandonOpening(ws::SOCKET& socket, const std::string& step, unsigned port16) {
    // Read before closesocket, which could replace the error that explains the failed step.
    const int error = ws::WSAGetLastError();
    ws::closesocket(socket);
    socket = 0;
    ReportStartFailure(step, error, port16);
    return false;
}

}  // namespace velunor
