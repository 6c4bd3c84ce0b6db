#pragma once
// The windowed path of bench_relay: the program's own main window (the
// relay dialog with its preview widget) on the real display, under Xvfb or
// any X server, with the ramp camera at 30 frames a second as the only
// device and `viewers` viewers on threads of their own. Counts the CPU time
// of every thread of the process that is not a viewer's (and the main
// thread apart), and the X server's, and the latency from each picture's
// capture time stamp to its first arrival at a viewer.
//
// Threads: the main thread, which must not have made an engine yet.

namespace relaybench {

struct WindowFigures {
    double mainThreadPercent = 0;  // of one core
    double processPercent = 0;     // every thread but the viewers'
    double xServerPercent = -1;    // -1: no X server found
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    double deliveredPercent = 0;
};

// `xServerPid` 0: the X server serving $DISPLAY is looked for in /proc.
// `placeTicks` false: the main window's ticks keep the phase they start
// with instead of following the camera's pictures. `everyTick` true: the
// window packs and paints on every tick, as the program did before it
// remembered the picture it last packed (the X server's baseline).
WindowFigures RunWindowed(int viewers, double seconds, int xServerPid, bool placeTicks = true,
                          bool everyTick = false);

}  // namespace relaybench
