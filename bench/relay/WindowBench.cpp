// bench_relay_window: the windowed relay as people run it, the program's
// own main window with its preview on $DISPLAY (run it under xvfb-run, or
// through bench/relay/window, which alternates it with a baseline build).
// Prints every thread's CPU, the main thread's, the X server's and the
// latency from each picture's capture time stamp to a viewer, then one
// figure a line with its goal.
//
//   bench_relay_window [--seconds N] [--xserver PID] [--no-phase] [--every-tick]
//       (--no-phase: the main window's ticks keep the phase they start with;
//       --every-tick: pack and paint on every tick, as the program did before
//       it packed once per picture, the X server's baseline; implies --no-phase)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/relay/WindowRun.h"

int main(int argc, char** argv) {
    double seconds = 10;
    int xServer = 0;
    bool placeTicks = true;
    bool everyTick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--xserver" && i + 1 < argc) {
            xServer = std::atoi(argv[++i]);
        } else if (arg == "--no-phase") {
            placeTicks = false;
        } else if (arg == "--every-tick") {
            everyTick = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_relay_window [--seconds N] [--xserver PID] [--no-phase] "
                         "[--every-tick]\n");
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 600) {
        std::fprintf(stderr, "bench_relay_window: --seconds must be above 0 and at most 600\n");
        return 2;
    }
    const relaybench::WindowFigures w =
        relaybench::RunWindowed(8, seconds, xServer, placeTicks, everyTick);
    std::printf("main thread cpu percent: %.2f (goal at most 3.5)\n", w.mainThreadPercent);
    std::printf("process cpu percent: %.2f\n", w.processPercent);
    std::printf("x server cpu percent: %.2f (goal at most a fifth of the baseline's)\n",
                w.xServerPercent);
    std::printf("latency median ms: %.2f (goal at most 3.3)\n", w.latencyMedianMs);
    std::printf("latency p99 ms: %.2f (goal at most 6.3)\n", w.latencyP99Ms);
    std::printf("delivered percent: %.2f\n", w.deliveredPercent);
    return 0;
}
