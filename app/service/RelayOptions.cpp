#include "app/service/RelayOptions.h"

#include "app/service/OptionWords.h"

namespace velunor {

namespace {

// The upper limits are also written out in the usage text, and the port's in its error message, so
// a change here must be made there too.
constexpr long kMaxFps = 1000;
constexpr long kMaxPort = 65535;

bool TakesValue(const std::string& name) {
    return name == "--port" || name == "--device" || name == "--test-pattern" || name == "--fps" ||
           name == "--metrics";
}

// "a.b.c.d" with four numbers from 0 to 255, in host byte order.
std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
    std::uint32_t address = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.', start) : text.size();
        long number = 0;
        if (end == std::string::npos ||
            !ParseWholeNumber(text.substr(start, end - start), 0, 255, number) || end - start > 3) {
            return std::nullopt;
        }
        address = (address << 8) | static_cast<std::uint32_t>(number);
        start = end + 1;
    }
    return address;
}

// "[ADDR:]PORT".
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text) {
    MetricsAddress metrics;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const auto address = ParseIpv4(text.substr(0, colon));
        if (!address) {
            return std::nullopt;
        }
        metrics.address = *address;
    }
    long port = 0;
    if (!ParseWholeNumber(colon == std::string::npos ? text : text.substr(colon + 1), 1, kMaxPort,
                          port)) {
        return std::nullopt;
    }
    metrics.port = static_cast<unsigned>(port);
    return metrics;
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
        const OptionWord word = SplitOptionWord(args[i]);
        const std::string& name = word.name;
        if (IsSwitch(name)) {
            if (word.value) {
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
        const std::optional<std::string> value = TakeOptionValue(word, args, i, error);
        if (!value) {
            return std::nullopt;
        }
        long number = 0;
        if (name == "--port") {
            if (!ParseWholeNumber(*value, 1, kMaxPort, number)) {
                error = "--port takes a whole number from 1 to 65535, not '" + *value + "'";
                return std::nullopt;
            }
            options.port = static_cast<unsigned>(number);
        } else if (name == "--metrics") {
            options.metrics = ParseMetricsAddress(*value);
            if (!options.metrics) {
                error =
                    "--metrics takes [ADDR:]PORT (an IPv4 address, a port from 1 to 65535), "
                    "not '" +
                    *value + "'";
                return std::nullopt;
            }
        } else if (name == "--device") {
            // A number names a place in the device list, which starts at 1:
            // no camera can ever be device 0.
            if (value->empty() ||
                (value->front() != '-' && ParseWholeNumber(*value, 0, 0, number))) {
                error =
                    "--device takes a path, a number from 1 or a card name, not '" + *value + "'";
                return std::nullopt;
            }
            options.device = *value;
        } else if (name == "--test-pattern") {
            if (*value == "bars") {
                options.camera = RelayOptions::Camera::Bars;
            } else if (*value == "ramp") {
                options.camera = RelayOptions::Camera::Ramp;
            } else if (*value == "numbered") {
                options.camera = RelayOptions::Camera::Numbered;
            } else {
                error = "--test-pattern takes bars, ramp or numbered, not '" + *value + "'";
                return std::nullopt;
            }
        } else {
            if (!ParseWholeNumber(*value, 1, kMaxFps, number)) {
                error = "--fps takes a whole number from 1 to " + std::to_string(kMaxFps) +
                        ", not '" + *value + "'";
                return std::nullopt;
            }
            options.fps = static_cast<int>(number);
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
           "                     [--test-pattern bars|ramp|numbered] [--fps N]\n"
           "                     [--metrics [ADDR:]PORT] [--quiet] [--help] [--version]\n"
           "Relays a camera's live picture to up to eight viewers, without a display.\n"
           "  --port N                   TCP and UDP port, 1 to 65535 (default 1000;\n"
           "                             below 1024 needs CAP_NET_BIND_SERVICE)\n"
           "  --device PATH|NUMBER|NAME  the camera: a /dev/video* path, its number in\n"
           "                             the device list (1 is the first), or its card\n"
           "                             name (default: the first camera; until it is\n"
           "                             there, viewers get black and the relay waits)\n"
           "  --test-pattern bars|ramp|numbered\n"
           "                             the virtual test camera instead: colour bars,\n"
           "                             the exact ramp (red = x, green = y, blue =\n"
           "                             the frame number), or the ramp numbered: the\n"
           "                             frame number in black and white blocks across\n"
           "                             the top, for measuring delays\n"
           "  --fps N                    the test camera's frames a second, 1 to 1000\n"
           "                             (default 30)\n"
           "  --metrics [ADDR:]PORT      serve metrics at http://ADDR:PORT/metrics\n"
           "                             (Prometheus text; off by default; every IPv4\n"
           "                             address unless ADDR is given)\n"
           "  --quiet                    write start failures only, no event lines\n"
           "  --help                     this text\n"
           "  --version                  the version\n"
           "SIGTERM, SIGINT or SIGHUP ends it (status 0); a port that cannot be opened\n"
           "exits with 1.\n";
}

}  // namespace velunor
