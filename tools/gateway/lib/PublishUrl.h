#pragma once
// A `--publish URL`: where the gateway pushes its H.264 stream, checked
// before anything starts.
//   rtmp://[USER:PASSWORD@]HOST[:PORT]/APP/STREAM   FLV over RTMP (port 1935)
//   rtmps://...                                     the same over TLS (port 443)
//   srt://HOST:PORT[?OPTIONS]                       MPEG-TS over SRT, caller
// HOST a name, an IPv4 address or [an IPv6 address]. An SRT URL's options
// go to the SRT library as they are (latency, streamid, passphrase...),
// but its mode: the gateway calls, so no mode but caller.
// `masked` is the URL as the gateway's lines show it: a user and password
// as "***@", an SRT passphrase as "passphrase=***".

#include <cstdint>
#include <optional>
#include <string>

namespace gateway {

struct PublishUrl {
    enum class Kind { Rtmp, Srt };
    Kind kind = Kind::Rtmp;
    std::string url;     // as given
    std::string masked;  // for the logs: no credential in it
    std::string host;
    std::uint16_t port = 0;
};

// The URL checked; none, with the reason (naming the masked URL) in
// `error`, when it is not one the gateway can publish to.
std::optional<PublishUrl> ParsePublishUrl(const std::string& text, std::string& error);

}  // namespace gateway
