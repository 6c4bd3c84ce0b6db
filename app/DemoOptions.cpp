/*
 * Reads the demo's arguments from left to right into a DemoOptions, and holds the usage text.
 * Flags are settled first, then unknown names are refused, and only then is a value taken and
 * checked for the two options that need one. The first error ends the pass, and no partly filled
 * options are returned.
 */
#include "app/DemoOptions.h"

#include "app/service/OptionWords.h"

namespace velunor {

namespace {

constexpr long kMaxFps = 1000;

}  // namespace

std::optional<DemoOptions> ParseDemoOptions(const std::vector<std::string>& args,
                                            std::string& error) {
    DemoOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionWord word = SplitOptionWord(args[i]);
        const std::string& name = word.name;
        // A value rules the flag out: --help=x falls through to the unknown option error.
        if (name == "--help" && !word.value) {
            // Parsing goes on, so a bad option after --help still fails the whole call.
            options.help = true;
            continue;
        }
        if (name == "--version" && !word.value) {
            options.version = true;
            continue;
        }
        if (name != "--pattern" && name != "--fps") {
            error = "unknown option '" + args[i] + "'";
            return std::nullopt;
        }
        // The index goes along because in "--fps 25" the value is the next argument, which the
        // loop must not read as an option.
        const std::optional<std::string> value = TakeOptionValue(word, args, i, error);
        if (!value) {
            return std::nullopt;
        }
        if (name == "--pattern") {
            if (*value != "bars" && *value != "ramp") {
                error = "--pattern takes bars or ramp, not '" + *value + "'";
                return std::nullopt;
            }
            options.ramp = *value == "ramp";
        } else {
            long fps = 0;
            if (!ParseWholeNumber(*value, 1, kMaxFps, fps)) {
                error = "--fps takes a whole number from 1 to " + std::to_string(kMaxFps) +
                        ", not '" + *value + "'";
                return std::nullopt;
            }
            // The range check has kept fps within 1 to 1000, so the cast loses nothing.
            options.fps = static_cast<int>(fps);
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
