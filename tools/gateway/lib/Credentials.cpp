#include "tools/gateway/lib/Credentials.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace gateway {

bool ConstantTimeEqual(std::string_view given, std::string_view expected) {
    // Every byte of the expected string is looked at, whatever the given one
    // holds; a length difference is folded in at the end.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

bool Credentials::Matches(std::string_view givenUser, std::string_view givenPassword) const {
    // Both comparisons always run: which one failed is not told by the time.
    const bool userOk = ConstantTimeEqual(givenUser, user);
    const bool passwordOk = ConstantTimeEqual(givenPassword, password);
    return userOk & passwordOk;
}

std::optional<Credentials> ReadCredentials(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    Credentials credentials;
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        credentials.user = kDefaultUser;
        credentials.password = line;
    } else {
        credentials.user = line.substr(0, colon);
        credentials.password = line.substr(colon + 1);
    }
    if (credentials.user.empty() || credentials.password.empty()) {
        error = "the password file " + path +
                " holds no password on its first line (user:password, or the password alone)";
        return std::nullopt;
    }
    return credentials;
}

}  // namespace gateway
