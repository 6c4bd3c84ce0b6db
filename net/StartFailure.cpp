#include "net/StartFailure.h"

#include <cstdio>

#include "platform/sock/WinSock.h"

namespace velunor {

void ReportStartFailure(const std::string& step, int error, unsigned port) {
    std::string reason = ws::DescribeError(error);
    if (error == ws::WSAEACCES && port != 0 && port < 1024) {
        reason += " (ports below 1024 need CAP_NET_BIND_SERVICE)";
    }
    std::fprintf(stderr, "velunor: %s: %s\n", step.c_str(), reason.c_str());
}

}  // namespace velunor
