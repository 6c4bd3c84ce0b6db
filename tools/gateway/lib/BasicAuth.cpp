/*
 * Turns an Authorization header's value into a user and a password. The scheme is matched and cut
 * off, blanks around the rest are trimmed, and the decoded text is split at its first colon. A
 * value that fails one of these steps gives nothing.
 */
#include "tools/gateway/lib/BasicAuth.h"

#include <strings.h>

#include <algorithm>

namespace gateway {

namespace {

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Standard base64 with its padding optional; nothing when a character is
// not of it.
std::optional<std::string> DecodeBase64(std::string_view text) {
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int digit = Base64Digit(c);
        if (digit < 0) {
            std::fill(out.begin(), out.end(), '\0');
            return std::nullopt;
        }
        // Bytes already written out stay in the high bits until shifted off; the mask below hides
        // them. "YT" gives 24, then 19: bits is 1555 and count 12, so 1555 >> 4 is 97, 'a', with 4
        // bits kept.
        bits = (bits << 6) | static_cast<unsigned>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Fewer than 8 leftover bits are dropped without an error.
    return out;
}

}  // namespace

BasicPair::~BasicPair() {
    std::fill(password.begin(), password.end(), '\0');
}

std::optional<BasicPair> ParseBasicAuthorization(std::string_view value) {
    constexpr std::string_view kScheme = "basic";
    // The length goes first: the view need not end in NUL, and the blank's index must exist.
    if (value.size() <= kScheme.size() ||
        strncasecmp(value.data(), kScheme.data(), kScheme.size()) != 0 ||
        (value[kScheme.size()] != ' ' && value[kScheme.size()] != '\t')) {
        return std::nullopt;
    }
    value.remove_prefix(kScheme.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    std::optional<std::string> pair = DecodeBase64(value);
    if (!pair) {
        return std::nullopt;
    }
    std::optional<BasicPair> out;
    // Later colons belong to the password: "a:b:c" is user "a", password "b:c".
    const auto colon = pair->find(':');
    if (colon != std::string::npos) {
        out.emplace();
        out->user = pair->substr(0, colon);
        out->password = pair->substr(colon + 1);
    }
    std::fill(pair->begin(), pair->end(), '\0');
    return out;
}

}  // namespace gateway
