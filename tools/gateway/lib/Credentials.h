#pragma once
// The one user name and password that --password-file sets for HTTP basic
// authentication and RTSP's. The file's first line is `user:secret` or the
// secret alone (the user name is then "velunor"), where the secret is
// either a crypt(3) hash (`$y$...`, yescrypt: what --hash-password prints)
// or the password itself. A secret that begins with `$` is taken for a
// hash. The secret is kept in memory only; it is never written anywhere.
//
// A hash is slow to check on purpose (tens of milliseconds): a pair that
// proved right is remembered for a while (as a keyed digest, see
// VerifiedPair), so that clients that send it with every request pay that
// once. No more than one hash is worked out at a time in the process, and
// hashes may take no more than a share of a core (CheckBudget): past it a
// check is refused unchecked until the budget fills again, so wrong
// passwords cost a bounded share of one core however many come at once,
// while the pairs already proved right pass. Callers that can tell a
// guesser apart should slow it down before asking (the web server does,
// per address).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/gateway/lib/VerifiedPair.h"

namespace gateway {

inline constexpr const char* kDefaultUser = "velunor";

struct Credentials {
    std::string user;
    std::string password;  // the password itself, or its crypt(3) hash when `hashed`
    bool hashed = false;
    // Shared by the copies (the web server's, the RTSP server's): one check
    // serves both.
    std::shared_ptr<VerifiedPair> verified = std::make_shared<VerifiedPair>();

    // True when both match; the time taken does not depend on where the
    // given strings first differ from the expected ones. Any thread.
    bool Matches(std::string_view givenUser, std::string_view givenPassword) const;
};

// Reads the file; nothing, with the reason in `error` (which never holds
// the file's content), when it cannot be read, holds no password, or holds
// a hash this system cannot check.
std::optional<Credentials> ReadCredentials(const std::string& path, std::string& error);

// The crypt(3) hash of `password` with a new random salt: yescrypt at
// libxcrypt's default cost when `cost` is 0 (tens of milliseconds to
// check), else at that cost (1 to 11, each step about twice the work).
// Nothing, with the reason in `error`, when the system cannot make one.
std::optional<std::string> HashPassword(std::string_view password, std::string& error,
                                        unsigned long cost = 0);

// Equal strings, compared in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view given, std::string_view expected);

}  // namespace gateway
