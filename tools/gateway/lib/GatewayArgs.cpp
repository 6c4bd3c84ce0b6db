#include "tools/gateway/lib/GatewayArgs.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "tools/gateway/lib/Credentials.h"
#include "tools/viewer/lib/CommandWords.h"

namespace gateway {

namespace {

using viewer::ParseNumber;
using viewer::ParseWords;
using viewer::Word;

// Takes dotted IPv4 only; a host name or an empty text gives nothing.
std::optional<in_addr> ParseAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

// "[ADDR:]PORT"; PORT 0 lets the system pick.
bool ParseListen(const std::string& text, Listen& out) {
    // "8080" has no colon and leaves the address empty; "ADDR:8080" is split at the colon. ":8080"
    // is refused, since the empty text before the colon is no address.
    const auto colon = text.rfind(':');
    unsigned port = 0;
    if (!ParseNumber(colon == std::string::npos ? text : text.substr(colon + 1), port) ||
        port > 65535) {
        return false;
    }
    // The range was checked on the wider type first: 65536 cast straight to 16 bits would become
    // 0, which means any free port.
    out.port = static_cast<std::uint16_t>(port);
    if (colon != std::string::npos) {
        out.address = ParseAddress(text.substr(0, colon));
        return out.address.has_value();
    }
    return true;
}

// "stun://HOST[:PORT]" (with `credentials`, "turn://" or "turns://" and
// USER:PASSWORD@ before the host): the form webrtcbin takes.
bool ParseIceUrl(const std::string& text, bool credentials) {
    static constexpr const char* kSchemes[] = {"stun://", "turn://", "turns://"};
    std::string rest;
    for (const char* scheme : kSchemes) {
        if ((std::strcmp(scheme, "stun://") != 0) == credentials && text.rfind(scheme, 0) == 0) {
            rest = text.substr(std::strlen(scheme));
        }
    }
    if (credentials) {
        const auto at = rest.rfind('@');
        const auto colon = rest.find(':');
        if (at == std::string::npos || colon == std::string::npos || colon == 0 || colon > at) {
            return false;
        }
        rest = rest.substr(at + 1);
    }
    const auto colon = rest.rfind(':');
    const std::string host = rest.substr(0, colon);
    unsigned port = 0;
    if (colon != std::string::npos &&
        (!ParseNumber(rest.substr(colon + 1), port) || port == 0 || port > 65535)) {
        return false;
    }
    return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= ' ' || c == '/' || c == '@' || c == '?' || c == 0x7f;
    });
}

Word GatewayOption(GatewayArgs& parsed, const std::string& arg, const std::string& value,
                   std::string& error) {
    if (arg == "--http" || arg == "--rtsp") {
        Listen server;
        if (!ParseListen(value, server)) {
            error = arg + " needs [ADDR:]PORT (an IPv4 address, a port 0 to 65535), not " + value;
            return Word::Bad;
        }
        (arg == "--http" ? parsed.http : parsed.rtsp.emplace()) = server;
    } else if (arg == "--listen") {
        parsed.listen = ParseAddress(value);
        if (!parsed.listen) {
            error = "--listen needs an IPv4 address, not " + value;
            return Word::Bad;
        }
    } else if (arg == "--publish") {
        auto url = ParsePublishUrl(value, error);
        if (!url) {
            return Word::Bad;
        }
        parsed.publish.push_back(std::move(*url));
    } else if (arg == "--password-file") {
        parsed.passwordFile = value;
    } else if (arg == "--tls-cert") {
        parsed.tlsCert = value;
    } else if (arg == "--tls-key") {
        parsed.tlsKey = value;
    } else if (arg == "--max-clients") {
        if (!ParseNumber(value, parsed.maxClients) || parsed.maxClients < 1 ||
            parsed.maxClients > 10000) {
            error = "--max-clients needs a whole number from 1 to 10000, not " + value;
            return Word::Bad;
        }
    } else if (arg == "--request-timeout") {
        if (!ParseNumber(value, parsed.requestTimeout) || parsed.requestTimeout < 1 ||
            parsed.requestTimeout > 600) {
            error = "--request-timeout needs a whole number of seconds from 1 to 600, not " + value;
            return Word::Bad;
        }
    } else if (arg == "--quality") {
        if (!ParseNumber(value, parsed.quality) || parsed.quality < 1 || parsed.quality > 100) {
            error = "--quality needs a whole number from 1 to 100, not " + value;
            return Word::Bad;
        }
    } else if (arg == "--stun" || arg == "--turn") {
        const bool turn = arg == "--turn";
        if (!ParseIceUrl(value, turn)) {
            error =
                turn ? "--turn needs turn://USER:PASSWORD@HOST[:PORT] (or turns://), not " + value
                     : "--stun needs stun://HOST[:PORT], not " + value;
            return Word::Bad;
        }
        (turn ? parsed.turn : parsed.stun) = value;
    } else if (arg == "--webrtc-ports") {
        const auto dash = value.find('-');
        unsigned low = 0;
        unsigned high = 0;
        if (dash == std::string::npos || !ParseNumber(value.substr(0, dash), low) ||
            !ParseNumber(value.substr(dash + 1), high) || low < 1024 || high > 65535 ||
            low > high) {
            error =
                "--webrtc-ports needs MIN-MAX (ports 1024 to 65535, MIN at most MAX), not " + value;
            return Word::Bad;
        }
        parsed.webrtcMinPort = static_cast<std::uint16_t>(low);
        parsed.webrtcMaxPort = static_cast<std::uint16_t>(high);
    } else {
        return Word::Other;
    }
    return Word::Taken;
}

}  // namespace

// With --listen A --http 8080 --rtsp B:8554, HTTP listens on A and RTSP on B. The result is in
// network byte order, ready for a socket address.
in_addr GatewayArgs::AddressFor(const Listen& server) const {
    if (server.address) {
        return *server.address;
    }
    if (listen) {
        return *listen;
    }
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    return any;
}

const char* GatewayUsage() {
    return "usage: velunor-gateway [options] HOST [PORT]\n"
           "  Takes one viewer's slot of the relay on HOST:PORT (PORT 1000 unless given)\n"
           "  and serves its picture to browsers, players and media servers.\n"
           "  --http [ADDR:]PORT     the web server (8080): / the page, /stream.mjpg,\n"
           "                         /snapshot.jpg, /snapshot.png, /stats.json, /metrics,\n"
           "                         /whep (WebRTC, H.264, for WHEP players of any origin)\n"
           "  --rtsp [ADDR:]PORT     also RTSP, rtsp://HOST:PORT/velunor, H.264 (off; 8554 is "
           "usual)\n"
           "  --listen ADDR          listen on this IPv4 address only (every address unless "
           "given)\n"
           "  --password-file FILE   ask every client for this user and password (basic\n"
           "                         authentication); the file's first line is user:SECRET or\n"
           "                         SECRET alone (user velunor), SECRET the password's hash\n"
           "                         from --hash-password (best) or the password itself\n"
           "  --tls-cert FILE        serve HTTPS and RTSPS (rtsps://) with this certificate\n"
           "  --tls-key FILE         (PEM, the chain from the server's own) and its key (PEM,\n"
           "                         readable by its owner only); both or neither; SIGHUP\n"
           "                         reads them again for new connections\n"
           "  --max-clients N        HTTP clients served at once (64), WebRTC sessions\n"
           "                         included; more get 503; RTSP connections too, apart\n"
           "                         (more are closed)\n"
           "  --request-timeout S    seconds a connection has to send its first whole\n"
           "                         request (HTTP and RTSP) before it is closed (5)\n"
           "  --quality Q            JPEG quality, 1 to 100 (90)\n"
           "  --stun URL             a STUN server for WebRTC, stun://HOST[:PORT] (none: the\n"
           "                         LAN needs none)\n"
           "  --turn URL             a TURN relay for WebRTC, turn://USER:PASSWORD@HOST[:PORT]\n"
           "                         or turns://... (none)\n"
           "  --webrtc-ports MIN-MAX the UDP ports of the WebRTC sessions (any unless given),\n"
           "                         for a firewall\n"
           "  --publish URL          also push the H.264 stream to a media server (again\n"
           "                         for more): rtmp://HOST[:PORT]/APP/STREAM (FLV; rtmps://\n"
           "                         over TLS; USER:PASSWORD@ before HOST when asked),\n"
           "                         srt://HOST:PORT[?OPTIONS] (MPEG-TS, caller). A server\n"
           "                         lost is tried again after 1 s, doubling to 30 s; the\n"
           "                         lines show the URL with no password. RTSP publishing\n"
           "                         (RECORD) is not offered: let the server pull --rtsp\n"
           "  --help, --version\n"
           "  Without --password-file anyone who can reach the ports sees the picture.\n"
           "  Exit status: 0 when stopped by a signal, 2 for bad arguments or a server that\n"
           "  cannot start (a port, a thread or memory that cannot be had).\n"
           "usage: velunor-gateway --hash-password [USER]\n"
           "  Reads a password (from the terminal without showing it, else a line of\n"
           "  standard input) and prints the password file's line for USER (velunor):\n"
           "  USER:$y$..., its yescrypt hash.\n";
}

std::optional<GatewayArgs> ParseGatewayArgs(const std::vector<std::string>& args,
                                            std::string& error) {
    if (!args.empty() && args[0] == "--hash-password") {
        // A mode of its own: no server options go with it.
        GatewayArgs parsed;
        if (args.size() > 2) {
            error = "--hash-password takes a user name at most";
            return std::nullopt;
        }
        const std::string user = args.size() == 2 ? args[1] : kDefaultUser;
        const bool fit =
            !user.empty() && user[0] != '-' && std::none_of(user.begin(), user.end(), [](char c) {
                return c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            });
        if (!fit) {
            error =
                "the user name for --hash-password may hold no colon or control character, "
                "and begins with no -";
            return std::nullopt;
        }
        parsed.hashPasswordUser = user;
        return parsed;
    }
    auto parsed =
        ParseWords<GatewayArgs>(args,
                                {"--http", "--rtsp", "--listen", "--password-file", "--tls-cert",
                                 "--tls-key", "--max-clients", "--request-timeout", "--quality",
                                 "--stun", "--turn", "--webrtc-ports", "--publish"},
                                GatewayOption, error);
    if (parsed && parsed->tlsCert.empty() != parsed->tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace gateway
