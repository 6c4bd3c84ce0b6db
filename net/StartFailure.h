#pragma once
// The one line that a failed start writes to stderr: which step failed and
// the system's reason.

#include <string>

namespace velunor {

// Writes "velunor: <step>: <reason>" for the socket-layer error `error`.
// `port` (the 16 bits in use) adds the capability hint to a refused port
// below 1024.
void ReportStartFailure(const std::string& step, int error, unsigned port);

}  // namespace velunor
