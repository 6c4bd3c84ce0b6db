#include "tools/gateway/lib/GatewayArgs.h"

#include <arpa/inet.h>

#include "tools/viewer/lib/CommandWords.h"

namespace gateway {

namespace {

using viewer::ParseNumber;
using viewer::ParseWords;
using viewer::Word;

std::optional<in_addr> ParseAddress(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

// "[ADDR:]PORT"; PORT 0 lets the system pick.
bool ParseListen(const std::string& text, Listen& out) {
    const auto colon = text.rfind(':');
    unsigned port = 0;
    if (!ParseNumber(colon == std::string::npos ? text : text.substr(colon + 1), port) ||
        port > 65535) {
        return false;
    }
    out.port = static_cast<std::uint16_t>(port);
    if (colon != std::string::npos) {
        out.address = ParseAddress(text.substr(0, colon));
        return out.address.has_value();
    }
    return true;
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
    } else if (arg == "--password-file") {
        parsed.passwordFile = value;
    } else if (arg == "--max-clients") {
        if (!ParseNumber(value, parsed.maxClients) || parsed.maxClients < 1 ||
            parsed.maxClients > 10000) {
            error = "--max-clients needs a whole number from 1 to 10000, not " + value;
            return Word::Bad;
        }
    } else if (arg == "--quality") {
        if (!ParseNumber(value, parsed.quality) || parsed.quality < 1 || parsed.quality > 100) {
            error = "--quality needs a whole number from 1 to 100, not " + value;
            return Word::Bad;
        }
    } else {
        return Word::Other;
    }
    return Word::Taken;
}

}  // namespace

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
           "                         /snapshot.jpg, /snapshot.png, /stats.json\n"
           "  --rtsp [ADDR:]PORT     also RTSP, rtsp://HOST:PORT/velunor, H.264 (off; 8554 is "
           "usual)\n"
           "  --listen ADDR          listen on this IPv4 address only (every address unless "
           "given)\n"
           "  --password-file FILE   ask every client for this user and password (basic\n"
           "                         authentication); the file's first line is user:password or\n"
           "                         the password alone (user velunor)\n"
           "  --max-clients N        HTTP clients served at once (64); more get 503; RTSP\n"
           "                         connections too, apart (more are closed)\n"
           "  --quality Q            JPEG quality, 1 to 100 (90)\n"
           "  --help, --version\n"
           "  Without --password-file anyone who can reach the ports sees the picture.\n"
           "  Exit status: 0 when stopped by a signal, 2 for bad arguments or a server that\n"
           "  cannot start (a port, a thread or memory that cannot be had).\n";
}

std::optional<GatewayArgs> ParseGatewayArgs(const std::vector<std::string>& args,
                                            std::string& error) {
    return ParseWords<GatewayArgs>(
        args, {"--http", "--rtsp", "--listen", "--password-file", "--max-clients", "--quality"},
        GatewayOption, error);
}

}  // namespace gateway
