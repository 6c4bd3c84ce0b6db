/*
 * Reads the arguments in one pass into a RelayOptions, stopping at the first bad one, and checks
 * how options combine only after the pass, so their order on the command line does not matter.
 * Switches are handled first, then names that take a value; the value is fetched by the shared
 * word helpers and checked for its option. A repeated option with a value keeps the last one
 * given.
 */
#include "app/service/RelayOptions.h"

#include "app/service/OptionWords.h"

namespace velunor {

namespace {

// The upper limits are also written out in the usage text, and the port's in its error message, so
// a change here must be made there too.
constexpr long kMaxFps = 1000;
constexpr long kMaxPort = 65535;

// A name added here also needs its own branch in ParseRelayOptions, where the last else takes
// whatever is left as --fps.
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
    // Kept apart from options.fps, whose default of 30 cannot tell whether the option was given.
    bool fpsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionWord word = SplitOptionWord(args[i]);
        const std::string& name = word.name;
        if (IsSwitch(name)) {
            // "--quiet=" is refused as well: an empty value is still a value.
            if (word.value) {
                error = "option '" + name + "' takes no value";
                return std::nullopt;
            }
            // Or-ed with the old value, so a later switch does not clear an earlier one. Parsing
            // also goes on after --help, so a bad option behind it is still an error.
            options.quiet = options.quiet || name == "--quiet";
            options.help = options.help || name == "--help";
            options.version = options.version || name == "--version";
            continue;
        }
        if (!TakesValue(name)) {
            error = "unknown option '" + args[i] + "'";
            return std::nullopt;
        }
        // May step `i` past the next argument, so the loop does not read a value as an option.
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
        } else if (name == "--device") {
            // An empty device means the first camera further on, so "--device=" is stopped here
            // instead of quietly choosing that one.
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
            if (!ParseWholeNumber(*value, 1, kMaxFps, number)) {
                error = "--fps takes a whole number from 1 to " + std::to_string(kMaxFps) +
                        ", not '" + *value + "'";
                return std::nullopt;
            }
            options.fps = static_cast<int>(number);
            fpsGiven = true;
        }
    }
    // Must come before the check below: it turns "--fps 10" alone into the bars camera, which is
    // what makes "--fps 10 --device 2" a conflict. "--fps 10 --test-pattern ramp" stays ramp.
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
    // The defaults shown, port 1000 and 30 frames a second, repeat the initial values in
    // RelayOptions and must change with them.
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
