#include "tools/gateway/lib/Credentials.h"

#include "tools/gateway/lib/CheckBudget.h"

#include <crypt.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

namespace gateway {

namespace {

// One hash worked out at a time in the process: however many wrong
// passwords come at once, they cost one core and one hash's memory, and no
// more of it than the budget lets them.
std::mutex g_hashMutex;
CheckBudget g_hashBudget{CheckBudget::Clock::now()};  // guarded by g_hashMutex

// crypt(3)'s work area, on the heap (it is 32 KiB) and wiped after use: it
// holds a copy of the password.
struct CryptArea {
    CryptArea() : data(std::make_unique<crypt_data>()) {}
    ~CryptArea() { explicit_bzero(data.get(), sizeof *data); }
    CryptArea(const CryptArea&) = delete;
    CryptArea& operator=(const CryptArea&) = delete;

    // The hash of `password` with `setting` (a salt, or a whole hash whose
    // salt is used); nothing when crypt(3) cannot make it.
    std::optional<std::string> Hash(const std::string& password, const std::string& setting) {
        const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
        if (out == nullptr || out[0] == '*') {
            return std::nullopt;
        }
        return std::string(out);
    }

    std::unique_ptr<crypt_data> data;
};

// A C string of the password: nothing when it holds a NUL, which crypt(3)
// would take for its end (and so take a longer wrong password for the
// right one).
std::optional<std::string> CString(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(password);
}

bool HashMatches(std::string_view givenPassword, const std::string& stored) {
    auto given = CString(givenPassword);
    std::lock_guard lock(g_hashMutex);
    const auto start = CheckBudget::Clock::now();
    if (!g_hashBudget.Allows(start)) {
        // Too many checks of late: refused unchecked (telling nothing of
        // the password) until the budget fills again.
        if (given) {
            explicit_bzero(given->data(), given->size());
        }
        return false;
    }
    CryptArea area;
    // A password that cannot be hashed is hashed as the empty one, so the
    // time taken is the same.
    const auto hash = area.Hash(given ? *given : std::string(), stored);
    g_hashBudget.Spend(CheckBudget::Clock::now() - start);
    if (given) {
        explicit_bzero(given->data(), given->size());
    }
    // Each part is found whatever the others are (no short cut on the way).
    const unsigned right = static_cast<unsigned>(given.has_value()) &
                           static_cast<unsigned>(hash.has_value()) &
                           static_cast<unsigned>(ConstantTimeEqual(hash ? *hash : "", stored));
    return right != 0;
}

// The part of a crypt(3) hash before its last `$`: the method, its cost
// and the salt.
std::string_view Setting(std::string_view hash) {
    const auto dollar = hash.rfind('$');
    return dollar == std::string_view::npos ? std::string_view() : hash.substr(0, dollar);
}

// Whether the stored hash is one this system checks: a method libxcrypt
// knows and allows, and a whole hash (not a salt alone, nor cut short),
// so that a damaged file is told at start instead of refusing every client.
bool CheckableHash(const std::string& stored) {
    if (crypt_checksalt(stored.c_str()) != CRYPT_SALT_OK) {
        return false;
    }
    CryptArea area;
    const auto probe = area.Hash("", stored);
    return probe && probe->size() == stored.size() && Setting(*probe) == Setting(stored) &&
           !Setting(stored).empty();
}

}  // namespace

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
    if (!hashed) {
        const bool passwordOk = ConstantTimeEqual(givenPassword, password);
        return userOk & passwordOk;
    }
    const auto now = VerifiedPair::Clock::now();
    if (verified && verified->Holds(givenUser, givenPassword, now)) {
        return true;
    }
    const bool passwordOk = HashMatches(givenPassword, password);
    if (userOk && passwordOk && verified) {
        verified->Remember(givenUser, givenPassword, now);
    }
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
    explicit_bzero(line.data(), line.size());
    if (credentials.user.empty() || credentials.password.empty()) {
        error = "the password file " + path +
                " holds no password on its first line (user:password, or the password alone)";
        return std::nullopt;
    }
    credentials.hashed = credentials.password[0] == '$';
    if (credentials.hashed && !CheckableHash(credentials.password)) {
        error = "the password file " + path +
                " holds a hash this system cannot check (a password that begins with $ is taken "
                "for a crypt(3) hash: make one with velunor-gateway --hash-password)";
        return std::nullopt;
    }
    return credentials;
}

std::optional<std::string> HashPassword(std::string_view password, std::string& error,
                                        unsigned long cost) {
    auto given = CString(password);
    if (!given || given->empty()) {
        error = given ? "the password is empty" : "the password holds a NUL byte";
        return std::nullopt;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", cost, nullptr, 0, salt, sizeof salt) == nullptr) {
        error = std::string("cannot make a yescrypt salt: ") + std::strerror(errno);
        explicit_bzero(given->data(), given->size());
        return std::nullopt;
    }
    CryptArea area;
    auto hash = area.Hash(*given, salt);
    explicit_bzero(given->data(), given->size());
    if (!hash) {
        error = std::string("cannot hash the password: ") + std::strerror(errno);
    }
    return hash;
}

}  // namespace gateway
