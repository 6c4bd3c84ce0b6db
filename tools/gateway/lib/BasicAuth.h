#pragma once
// The value of an Authorization header for basic authentication: the scheme
// (its case does not matter: "Basic", "basic", "BASIC"), then the base64 of
// "user:password". HTTP and RTSP read it alike.

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

struct BasicPair {
    std::string user;
    std::string password;
    ~BasicPair();  // wipes the password
};

// The user and password, or nothing when the value is not basic
// authentication or its base64 is broken.
std::optional<BasicPair> ParseBasicAuthorization(std::string_view value);

}  // namespace gateway
