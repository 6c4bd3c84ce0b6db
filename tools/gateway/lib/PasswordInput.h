#pragma once
// The password for --hash-password: from the terminal when standard input
// is one (asked twice on standard error, not shown while typed), else the
// first line of standard input (for scripts and pipes).

#include <optional>
#include <string>

namespace gateway {

// The password; nothing, with the reason in `error`, when none was given
// (an empty one, the end of input, two that differ on the terminal).
std::optional<std::string> ReadNewPassword(std::string& error);

}  // namespace gateway
