#pragma once
// Whether the windows can be shown at all, asked before the Qt application
// is made: Qt ends the process (abort, core dump) when its platform cannot
// connect to a display, so a program that wants to say so plainly and exit
// asks first. Qt-free header.
//
// Threads: the main thread, before the GUI exists.

#include <string>

namespace qtplat {

// Empty when a display can be opened (or when Qt was pointed at a platform
// other than X11, whose own checks then apply); else the reason in a few
// words: "DISPLAY is not set", "cannot connect to the display :5".
std::string DisplayUnavailableReason();

}  // namespace qtplat
