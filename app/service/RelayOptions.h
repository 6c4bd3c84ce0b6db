#pragma once
// The options of velunor-relay:
//   --port N                   TCP and UDP port, 1 to 65535 (default 1000)
//   --device PATH|NUMBER|NAME  a /dev/video* path, a 1-based number in the
//                              device list's order, or a camera's card name
//                              (default: the first camera)
//   --test-pattern bars|ramp   the virtual test camera instead of a camera
//   --fps N                    the virtual camera's frame rate, 1 to 1000
//                              (default 30; alone it means the colour bars)
//   --quiet                    start failures only, no event lines
//   --help, --version
// Each option with a value may also be written --option=value. --device
// and the virtual camera's options exclude each other.

#include <optional>
#include <string>
#include <vector>

namespace velunor {

struct RelayOptions {
    enum class Camera { Real, Bars, Ramp };

    unsigned port = 1000;
    std::string device;  // empty: the first camera
    Camera camera = Camera::Real;
    int fps = 30;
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
