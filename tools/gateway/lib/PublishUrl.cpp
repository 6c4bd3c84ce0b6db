/*
 * Checks a publish URL as text alone, with no name lookup or connection, and splits out its kind,
 * host and port. The masked form is built first because every refusal quotes it. The scheme then
 * decides the rest: the default port, whether a user is allowed, and whether a path or a query
 * must follow the host. The URL itself is kept exactly as given, user and options included.
 */
#include "tools/gateway/lib/PublishUrl.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "tools/viewer/lib/CommandWords.h"

namespace gateway {

namespace {

// The URL with what may be a secret replaced: the userinfo, and an SRT
// passphrase's value.
std::string Masked(const std::string& url) {
    std::string out = url;
    const auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        const auto authority = scheme + 3;
        const auto end = out.find_first_of("/?#", authority);
        const auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
        if (at != std::string::npos && at >= authority) {
            out.replace(authority, at - authority, "***");
        }
    }
    for (const std::string key : {"passphrase="}) {
        for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
            // The key counts only as the start of an option, right after ? or &; the same letters
            // inside a longer name are left as they are.
            if (at == 0 || (out[at - 1] != '?' && out[at - 1] != '&')) {
                continue;
            }
            const auto value = at + key.size();
            const auto end = out.find_first_of("&#", value);
            out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
        }
    }
    return out;
}

// Checks the form only, not that the host exists. Brackets are part of the text here: [::1] is
// checked as ::1, and [] fails because inet_pton refuses an empty address.
bool HostFits(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    if (host.front() == '[') {
        in6_addr address{};
        return host.back() == ']' &&
               inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
    }
    // A name or an IPv4 address: letters, digits, dots and hyphens.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    });
}

}  // namespace

std::optional<PublishUrl> ParsePublishUrl(const std::string& text, std::string& error) {
    PublishUrl out;
    out.url = text;
    out.masked = Masked(text);
    const auto fail = [&](const std::string& why) {
        error = "--publish " + out.masked + ": " + why;
        return std::nullopt;
    };
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return fail("a URL holds no space or control character");
    }
    const auto schemeEnd = text.find("://");
    // Without "://" the scheme is empty and ends in the last else below, so schemeEnd is a real
    // position once the authority is computed.
    const std::string scheme = schemeEnd == std::string::npos ? "" : text.substr(0, schemeEnd);
    // Stays 0 for srt, which marks a scheme whose port must be given.
    std::uint16_t defaultPort = 0;
    if (scheme == "rtmp") {
        defaultPort = 1935;
    } else if (scheme == "rtmps") {
        defaultPort = 443;
    } else if (scheme == "srt") {
        out.kind = PublishUrl::Kind::Srt;
    } else if (scheme == "rtsp" || scheme == "rtsps") {
        return fail(
            "publishing over RTSP (RECORD) is not offered: serve --rtsp for the server "
            "to pull, or publish over RTMP or SRT");
    } else {
        return fail("not rtmp://, rtmps:// or srt://");
    }
    const auto authority = schemeEnd + 3;
    const auto pathAt = text.find_first_of("/?#", authority);
    std::string hostPort = text.substr(
        authority, pathAt == std::string::npos ? std::string::npos : pathAt - authority);
    const std::string rest = pathAt == std::string::npos ? "" : text.substr(pathAt);
    if (const auto at = hostPort.rfind('@'); at != std::string::npos) {
        if (out.kind == PublishUrl::Kind::Srt) {
            return fail("an SRT URL has no user (a passphrase goes in ?passphrase=)");
        }
        // Only the local copy loses the user and password; out.url still carries them.
        hostPort = hostPort.substr(at + 1);
    }
    const auto bracket = hostPort.rfind(']');
    const auto colon = hostPort.rfind(':');
    std::string portText;
    // A colon inside the brackets belongs to the IPv6 address, so only one after the ] starts a
    // port: [::1]:1935 gives the host [::1] and the port 1935.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        portText = hostPort.substr(colon + 1);
        out.host = hostPort.substr(0, colon);
    } else {
        out.host = hostPort;
    }
    if (!HostFits(out.host)) {
        return fail("no host, or not a host name or address");
    }
    if (!portText.empty() || colon != std::string::npos) {
        unsigned port = 0;
        // The number is read into a wider type, so 65536 is refused here instead of wrapping to 0
        // in the cast below.
        if (!viewer::ParseNumber(portText, port) || port == 0 || port > 65535) {
            return fail("the port must be a number from 1 to 65535");
        }
        out.port = static_cast<std::uint16_t>(port);
    } else if (defaultPort != 0) {
        out.port = defaultPort;
    } else {
        return fail("an SRT URL needs its port");
    }
    if (out.kind == PublishUrl::Kind::Rtmp) {
        // /APP/STREAM: both named (the stream's name may hold more slashes).
        const auto second = rest.find('/', 1);
        // For /live/cam the second slash is at 5 and passes; //cam has an empty APP, /live/ an
        // empty STREAM, and /a/b is the shortest that fits.
        if (rest.size() < 4 || rest[0] != '/' || second == std::string::npos || second == 1 ||
            second + 1 >= rest.size() || rest.find_first_of("?#") != std::string::npos) {
            return fail("an RTMP URL needs /APP/STREAM after the host");
        }
    } else {
        if (!rest.empty() && rest[0] != '?') {
            return fail("an SRT URL has no path (its options go after ?)");
        }
        const std::string query = rest.empty() ? "" : rest.substr(1);
        // Each pass takes one option up to the next & or the end. For mode=caller&latency=200 (23
        // characters) begin goes 0, 12, 24 and the loop stops.
        for (std::size_t begin = 0; begin <= query.size() && !query.empty();) {
            const auto end = std::min(query.find('&', begin), query.size());
            const std::string pair = query.substr(begin, end - begin);
            if (pair.rfind("mode=", 0) == 0 && pair != "mode=caller") {
                return fail("the gateway calls the SRT server: no mode but caller");
            }
            begin = end + 1;
        }
    }
    return out;
}

}  // namespace gateway
