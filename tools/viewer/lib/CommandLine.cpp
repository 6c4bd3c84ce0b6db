#include "tools/viewer/lib/CommandLine.h"

#include "tools/viewer/lib/CommandWords.h"

#include <cmath>

namespace viewer {

namespace {

bool SetMode(ViewerArgs& parsed, Mode mode, std::string& error) {
    if (parsed.mode != Mode::Window && parsed.mode != mode) {
        error = "--snapshot, --raw and --stats exclude each other";
        return false;
    }
    parsed.mode = mode;
    return true;
}

}  // namespace

const char* UsageText() {
    return "usage: velunor-view [--snapshot FILE.png | --raw | --stats] [--seconds N] [--frames "
           "N]\n"
           "                    [--scale N] HOST [PORT]\n"
           "  Shows the picture that the relay on HOST:PORT (PORT 1000 unless given) sends.\n"
           "  --snapshot FILE.png  save the first picture (128 x 120) and exit\n"
           "  --raw                write each new picture, 46080 bytes of RGB, to stdout\n"
           "  --stats              write one JSON line a second to stdout\n"
           "  --seconds N          stop after N seconds\n"
           "  --frames N           stop after N frames (with --raw: after N pictures written)\n"
           "  --scale N            the window's first zoom factor (3)\n"
           "  --version            print the version and exit\n"
           "  Exit status: 0 done, 1 the goal was not reached (no picture, a write failed),\n"
           "  2 bad arguments, a host that cannot be resolved or a refused connection.\n";
}

std::optional<ViewerArgs> ParseArgs(const std::vector<std::string>& args, std::string& error) {
    ViewerArgs parsed;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue =
            arg == "--snapshot" || arg == "--seconds" || arg == "--frames" || arg == "--scale";
        if (takesValue && i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (arg == "--version") {
            parsed.version = true;
        } else if (arg == "--raw") {
            if (!SetMode(parsed, Mode::Raw, error)) {
                return std::nullopt;
            }
        } else if (arg == "--stats") {
            if (!SetMode(parsed, Mode::Stats, error)) {
                return std::nullopt;
            }
        } else if (arg == "--snapshot") {
            if (!SetMode(parsed, Mode::Snapshot, error)) {
                return std::nullopt;
            }
            parsed.snapshotPath = args[++i];
        } else if (arg == "--seconds") {
            double seconds = 0;
            if (!ParseNumber(args[++i], seconds) || !(seconds > 0) || !std::isfinite(seconds)) {
                error = "--seconds needs a positive number, not " + args[i];
                return std::nullopt;
            }
            parsed.seconds = seconds;
        } else if (arg == "--frames") {
            std::uint64_t frames = 0;
            if (!ParseNumber(args[++i], frames) || frames == 0) {
                error = "--frames needs a positive whole number, not " + args[i];
                return std::nullopt;
            }
            parsed.frames = frames;
        } else if (arg == "--scale") {
            int scale = 0;
            if (!ParseNumber(args[++i], scale) || scale < 1 || scale > 16) {
                error = "--scale needs a whole number from 1 to 16, not " + args[i];
                return std::nullopt;
            }
            parsed.scale = scale;
        } else if (!TakeOtherWord(arg, positional, error)) {
            return std::nullopt;
        }
    }
    if (!FinishArgs(parsed, positional, error)) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace viewer
