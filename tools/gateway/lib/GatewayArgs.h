#pragma once
// The gateway's command line:
//   velunor-gateway [--http [ADDR:]PORT] [--rtsp [ADDR:]PORT] [--listen ADDR]
//                   [--password-file FILE] [--tls-cert FILE --tls-key FILE]
//                   [--max-clients N] [--request-timeout S] [--quality Q]
//                   [--stun URL] [--turn URL]
//                   [--webrtc-ports MIN-MAX] [--publish URL]... HOST [PORT]
//   velunor-gateway --hash-password [USER]
//   velunor-gateway --help | --version

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/gateway/lib/PublishUrl.h"

namespace gateway {

struct Listen {
    std::optional<in_addr> address;  // none: --listen's, else every address
    std::uint16_t port = 0;          // 0: the system picks one
};

struct GatewayArgs {
    std::string host;
    std::uint16_t port = 1000;  // the relay's
    Listen http{std::nullopt, 8080};
    std::optional<Listen> rtsp;  // off unless asked for
    std::optional<in_addr> listen;
    std::string passwordFile;
    std::string tlsCert;  // both or neither: HTTPS and RTSPS
    std::string tlsKey;
    int maxClients = 64;
    int requestTimeout = 5;  // seconds a connection has for its first whole request
    int quality = 90;
    std::string stun;                 // stun://HOST[:PORT], or none
    std::string turn;                 // turn[s]://USER:PASSWORD@HOST[:PORT], or none
    std::uint16_t webrtcMinPort = 0;  // 0 and 0: any port
    std::uint16_t webrtcMaxPort = 0;
    std::vector<PublishUrl> publish;  // --publish, in order
    bool help = false;
    bool version = false;
    // --hash-password: the user of the line to print (and nothing else to do).
    std::optional<std::string> hashPasswordUser;

    // The address a server listens on: its own, else --listen's, else any.
    in_addr AddressFor(const Listen& server) const;
};

std::optional<GatewayArgs> ParseGatewayArgs(const std::vector<std::string>& args,
                                            std::string& error);
const char* GatewayUsage();

}  // namespace gateway
