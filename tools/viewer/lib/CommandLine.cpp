/*
 * Turns the viewer's command line into a ViewerArgs. ParseArgs() passes the words to ParseWords()
 * along with ViewerOption(), which checks and stores the viewer's own options. A bad value yields
 * an error text that main() prints above the usage.
 */
#include "tools/viewer/lib/CommandLine.h"

#include "tools/viewer/lib/CommandWords.h"

#include <cmath>

namespace viewer {

namespace {

// Window stands for no mode chosen yet. Repeating a mode is accepted, so --raw --raw passes while
// --raw --stats fails.
bool SetMode(ViewerArgs& parsed, Mode mode, std::string& error) {
    if (parsed.mode != Mode::Window && parsed.mode != mode) {
        error = "--snapshot, --raw and --stats exclude each other";
        return false;
    }
    parsed.mode = mode;
    return true;
}

// Answers Taken for an option it stored, Bad with `error` set, or Other, with `parsed` untouched,
// for a word it does not know.
Word ViewerOption(ViewerArgs& parsed, const std::string& arg, const std::string& value,
                  std::string& error) {
    if (arg == "--raw" || arg == "--stats" || arg == "--snapshot") {
        const Mode mode = arg == "--raw"     ? Mode::Raw
                          : arg == "--stats" ? Mode::Stats
                                             : Mode::Snapshot;
        if (!SetMode(parsed, mode, error)) {
            return Word::Bad;
        }
        if (mode == Mode::Snapshot) {
            parsed.snapshotPath = value;
        }
    } else if (arg == "--seconds") {
        double seconds = 0;
        // Written as !(seconds > 0) because every comparison with NaN is false, so NaN is refused
        // too. Thus 0.5 passes, while 0, -1 and infinity do not.
        if (!ParseNumber(value, seconds) || !(seconds > 0) || !std::isfinite(seconds)) {
            error = "--seconds needs a positive number, not " + value;
            return Word::Bad;
        }
        parsed.seconds = seconds;
    } else if (arg == "--frames") {
        std::uint64_t frames = 0;
        // Zero is refused because a goal of 0 frames would be met before anything arrived.
        if (!ParseNumber(value, frames) || frames == 0) {
            error = "--frames needs a positive whole number, not " + value;
            return Word::Bad;
        }
        parsed.frames = frames;
    } else if (arg == "--scale") {
        int scale = 0;
        if (!ParseNumber(value, scale) || scale < 1 || scale > 16) {
            error = "--scale needs a whole number from 1 to 16, not " + value;
            return Word::Bad;
        }
        parsed.scale = scale;
    } else {
        return Word::Other;
    }
    return Word::Taken;
}

}  // namespace

// The numbers are written out by hand and must follow the constants they describe: 46080 is 128 x
// 120 x 3.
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
    // The options listed are the ones whose `value` ViewerOption() reads.
    return ParseWords<ViewerArgs>(args, {"--snapshot", "--seconds", "--frames", "--scale"},
                                  ViewerOption, error);
}

}  // namespace viewer
