#include "app/service/RelayOptions.h"

#include <charconv>

namespace velunor {

namespace {

constexpr int kMaxFps = 1000;
constexpr unsigned kMaxPort = 65535;

// A whole decimal number from `low` to `high`, nothing else in the text.
template <typename T>
bool ParseInRange(const std::string& text, T low, T high, T& out) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

bool TakesValue(const std::string& name) {
    return name == "--port" || name == "--device" || name == "--test-pattern" || name == "--fps";
}

bool IsSwitch(const std::string& name) {
    return name == "--quiet" || name == "--help" || name == "--version";
}

}  // namespace

std::optional<RelayOptions> ParseRelayOptions(const std::vector<std::string>& args,
                                              std::string& error) {
    RelayOptions options;
    bool fpsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (IsSwitch(name)) {
            if (value) {
                error = "option '" + name + "' takes no value";
                return std::nullopt;
            }
            options.quiet = options.quiet || name == "--quiet";
            options.help = options.help || name == "--help";
            options.version = options.version || name == "--version";
            continue;
        }
        if (!TakesValue(name)) {
            error = "unknown option '" + args[i] + "'";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                error = "option '" + name + "' needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (name == "--port") {
            if (!ParseInRange(*value, 1u, kMaxPort, options.port)) {
                error = "--port takes a whole number from 1 to 65535, not '" + *value + "'";
                return std::nullopt;
            }
        } else if (name == "--device") {
            if (value->empty()) {
                error = "--device takes a path, a number or a card name, not ''";
                return std::nullopt;
            }
            options.device = *value;
        } else if (name == "--test-pattern") {
            if (*value != "bars" && *value != "ramp") {
                error = "--test-pattern takes bars or ramp, not '" + *value + "'";
                return std::nullopt;
            }
            options.camera =
                *value == "ramp" ? RelayOptions::Camera::Ramp : RelayOptions::Camera::Bars;
        } else {
            if (!ParseInRange(*value, 1, kMaxFps, options.fps)) {
                error = "--fps takes a whole number from 1 to " + std::to_string(kMaxFps) +
                        ", not '" + *value + "'";
                return std::nullopt;
            }
            fpsGiven = true;
        }
    }
    if (fpsGiven && options.camera == RelayOptions::Camera::Real) {
        options.camera = RelayOptions::Camera::Bars;
    }
    if (!options.device.empty() && options.camera != RelayOptions::Camera::Real) {
        error = std::string("--device cannot be combined with ") +
                (fpsGiven ? "--fps" : "--test-pattern") + " (they choose the virtual camera)";
        return std::nullopt;
    }
    return options;
}

std::string RelayUsage() {
    return "usage: velunor-relay [--port N] [--device PATH|NUMBER|NAME]\n"
           "                     [--test-pattern bars|ramp] [--fps N] [--quiet]\n"
           "                     [--help] [--version]\n"
           "Relays a camera's live picture to up to eight viewers, without a display.\n"
           "  --port N                   TCP and UDP port, 1 to 65535 (default 1000;\n"
           "                             below 1024 needs CAP_NET_BIND_SERVICE)\n"
           "  --device PATH|NUMBER|NAME  the camera: a /dev/video* path, its number in\n"
           "                             the device list (1 is the first), or its card\n"
           "                             name (default: the first camera)\n"
           "  --test-pattern bars|ramp   the virtual test camera instead: colour bars,\n"
           "                             or the exact ramp (red = x, green = y, blue =\n"
           "                             the frame number)\n"
           "  --fps N                    the test camera's frames a second, 1 to 1000\n"
           "                             (default 30)\n"
           "  --quiet                    write start failures only, no event lines\n"
           "  --help                     this text\n"
           "  --version                  the version\n"
           "SIGTERM, SIGINT or SIGHUP ends it (status 0); a failed start exits with 1.\n";
}

}  // namespace velunor
