#pragma once
// Helpers of the links' opening steps: the address they bind, and the one
// line that a failed start writes to stderr (which step failed and the
// system's reason).

#include <string>

#include "platform/sock/WinSock.h"

namespace velunor {

// 0.0.0.0 at the port's low 16 bits, the 8 trailing bytes zero.
ws::SOCKADDR_IN AnyAddressAt(unsigned port16);

// Writes "velunor: <step>: <reason>" for the socket-layer error `error`.
// `port` (the 16 bits in use) adds the capability hint to a refused port
// below 1024.
void ReportStartFailure(const std::string& step, int error, unsigned port);

// A link's failed opening step: takes the last error, closes the socket,
// sets it back to 0 and reports the step. Returns false.
bool AbandonOpening(ws::SOCKET& socket, const std::string& step, unsigned port16);

}  // namespace velunor
