#pragma once
// The one user name and password that --password-file sets for HTTP basic
// authentication and RTSP's. The file's first line is either `user:password`
// or the password alone (the user name is then "velunor"). The password is
// kept in memory only; it is never written anywhere.

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

inline constexpr const char* kDefaultUser = "velunor";

struct Credentials {
    std::string user;
    std::string password;

    // True when both match; the time taken does not depend on where the
    // given strings first differ from the expected ones.
    bool Matches(std::string_view givenUser, std::string_view givenPassword) const;
};

// Reads the file; nothing, with the reason in `error` (which never holds
// the file's content), when it cannot be read or holds no password.
std::optional<Credentials> ReadCredentials(const std::string& path, std::string& error);

// Equal strings, compared in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view given, std::string_view expected);

}  // namespace gateway
