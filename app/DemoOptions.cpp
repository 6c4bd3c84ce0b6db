#include "app/DemoOptions.h"

#include <charconv>

namespace velunor {

namespace {

constexpr int kMaxFps = 1000;

bool ParseFps(const std::string& text, int& fps) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 1 || value > kMaxFps) {
        return false;
    }
    fps = value;
    return true;
}

}  // namespace

std::optional<DemoOptions> ParseDemoOptions(const std::vector<std::string>& args,
                                            std::string& error) {
    DemoOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--help" && !value) {
            options.help = true;
            continue;
        }
        if (name == "--version" && !value) {
            options.version = true;
            continue;
        }
        if (name != "--pattern" && name != "--fps") {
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
        if (name == "--pattern") {
            if (*value != "bars" && *value != "ramp") {
                error = "--pattern takes bars or ramp, not '" + *value + "'";
                return std::nullopt;
            }
            options.ramp = *value == "ramp";
        } else if (!ParseFps(*value, options.fps)) {
            error = "--fps takes a whole number from 1 to " + std::to_string(kMaxFps) + ", not '" +
                    *value + "'";
            return std::nullopt;
        }
    }
    return options;
}

std::string DemoUsage() {
    return "usage: velunor-demo [--pattern bars|ramp] [--fps N] [--help] [--version]\n"
           "Velunor with a virtual test camera after the real ones, so that a machine\n"
           "without a camera relays a live test picture.\n"
           "  --pattern bars|ramp  colour bars (default), or the exact test ramp:\n"
           "                       red = x, green = y, blue = the frame number\n"
           "  --fps N              frames a second, 1 to 1000 (default 30)\n"
           "  --help               this text\n"
           "  --version            the program's version\n";
}

}  // namespace velunor
