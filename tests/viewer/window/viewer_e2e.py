#!/usr/bin/env python3
"""The real velunor-view under Xvfb, as a person meets it, without a window
manager and under openbox:

  viewer_e2e.py --program build/tools/viewer/velunor-view --wm none|openbox --artifacts DIR

1. Started against a port where no relay listens, it keeps trying; its
   status line then carries the longest text it shows ("... Connection
   refused; trying again every 2 s"), and the window keeps the size it
   opened with.
2. The window tells the window manager its minimum size: smaller than the
   picture (128 x 120), room for half of it and the status line. Under
   openbox, a resize to 20 x 20 stops there.

Exit status 0 when all holds, 1 on a failure, 77 when a tool is missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from relay_e2e import (SKIPPED, Display, Failure, check, find_window, free_port,  # noqa: E402
                       screenshot, wait_for, xdotool)
from keyboard_e2e import start_window_manager  # noqa: E402


def geometry(display, window):
    out = xdotool(display, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["WIDTH"]), int(values["HEIGHT"])


def minimum_size(display, window):
    out = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], env=display.env(),
                         capture_output=True, text=True, timeout=10).stdout
    found = re.search(r"program specified minimum size: (\d+) by (\d+)", out)
    check(found is not None, "no minimum size in WM_NORMAL_HINTS:\n" + out)
    return int(found.group(1)), int(found.group(2))


def run(args):
    display = Display()
    wm = None
    viewer = None
    try:
        if args.wm == "openbox":
            wm = start_window_manager(display)
        port = free_port()  # nobody listens there: every connection is refused
        viewer = subprocess.Popen([args.program, "127.0.0.1", str(port)], env=display.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = find_window(display, "velunor-view 127.0.0.1:%d" % port)
        opened = geometry(display, window)
        # The refusal is in the status line within a second or so; a few
        # tries later the window must still be the size it opened with.
        time.sleep(3)
        check(viewer.poll() is None, "the viewer ended")
        now = geometry(display, window)
        check(now == opened, "the window went from %s to %s" % (opened, now))

        min_w, min_h = minimum_size(display, window)
        check(64 <= min_w < 128, "minimum width %d" % min_w)
        check(60 < min_h < 120, "minimum height %d" % min_h)
        if args.wm == "openbox":
            xdotool(display, "windowsize", window, "20", "20")
            wait_for("the resize", lambda: geometry(display, window) != opened, 5)
            time.sleep(0.5)
            small = geometry(display, window)
            check(small == (min_w, min_h), "resized to 20 x 20 it is %s, not the minimum %s"
                  % (small, (min_w, min_h)))
        os.makedirs(args.artifacts, exist_ok=True)
        screenshot(display, os.path.join(args.artifacts, "viewer-%s.png" % args.wm))
    finally:
        if viewer is not None:
            viewer.terminate()
            viewer.wait(10)
        if wm is not None:
            wm.terminate()
            wm.wait(10)
        display.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wm", choices=["none", "openbox"], required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    tools = ["Xvfb", "xdotool", "xprop", "import", "convert"] + \
        (["openbox"] if args.wm == "openbox" else [])
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("missing: " + " ".join(missing))
        return SKIPPED
    try:
        run(args)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
