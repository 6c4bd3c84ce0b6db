#pragma once
// The viewer's command line:
//   velunor-view [--snapshot FILE.png | --raw | --stats] [--seconds N] [--frames N]
//                [--scale N] HOST [PORT]
//   velunor-view --help | --version

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/viewer/lib/Wire.h"

namespace viewer {

enum class Mode {
    Window,    // the picture and the status line in a window
    Snapshot,  // save the first picture as PNG and exit
    Raw,       // each new picture's 46080 bytes to stdout
    Stats,     // one JSON line a second to stdout
};

struct ViewerArgs {
    Mode mode = Mode::Window;
    std::string host;
    std::uint16_t port = kDefaultPort;
    std::string snapshotPath;
    std::optional<double> seconds;        // stop after this time
    std::optional<std::uint64_t> frames;  // stop after this many (see the usage text)
    int scale = 3;                        // the window's first zoom factor
    bool help = false;
    bool version = false;
};

// The parsed arguments, or nothing with the reason in `error`.
std::optional<ViewerArgs> ParseArgs(const std::vector<std::string>& args, std::string& error);
const char* UsageText();

}  // namespace viewer
