#pragma once
// The viewer's modes without a window (--snapshot, --raw, --stats). They run
// the Client on the calling thread with no event loop and need no display.

#include <cstdio>

#include "tools/viewer/lib/CommandLine.h"

namespace viewer {

// Runs the mode that `args` names until its goal or a stop condition is
// reached. Pictures and JSON lines go to `outFd`; messages to `err`.
// Returns the process's exit status (see UsageText()).
int RunCommandLine(const ViewerArgs& args, int outFd, std::FILE* err);

}  // namespace viewer
