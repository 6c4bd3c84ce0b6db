#pragma once
// The options of velunor-relay:
//   --port N                   TCP and UDP port, 1 to 65535 (default 1000)
//   --device PATH|NUMBER|NAME  a /dev/video* path, a 1-based number in the
//                              device list's order, or a camera's card name
//                              (default: the first camera)
//   --test-pattern bars|ramp|numbered
//                              the virtual test camera instead of a camera
//   --fps N                    the virtual camera's frame rate, 1 to 1000
//                              (default 30; alone it means the colour bars)
//   --metrics [ADDR:]PORT      serve the relay's metrics over HTTP at
//                              GET /metrics (off by default; every IPv4
//                              address unless ADDR is given)
//   --quiet                    start failures only, no event lines
//   --help, --version
// Each option with a value may also be written --option=value. --device
// and the virtual camera's options exclude each other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velunor {

// Where the metrics listener listens.
struct MetricsAddress {
    std::uint32_t address = 0;  // IPv4, host byte order; 0: every address
    unsigned port = 0;
};

struct RelayOptions {
    enum class Camera { Real, Bars, Ramp, Numbered };

    unsigned port = 1000;
    std::string device;  // empty: the first camera
    Camera camera = Camera::Real;
    int fps = 30;
    std::optional<MetricsAddress> metrics;  // none: no metrics listener
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The options from the arguments after the program name. Nothing, and a
// one-line reason naming the option in `error`, for an unknown option, a
// missing or bad value, or options that exclude each other.
std::optional<RelayOptions> ParseRelayOptions(const std::vector<std::string>& args,
                                              std::string& error);

// The usage text, ending in a newline.
std::string RelayUsage();

}  // namespace velunor
