#!/usr/bin/env python3
"""The preview's notices on the real windows, on a fresh Xvfb display.

  notice_e2e.py --program build/app/velunor                    --case nocamera --artifacts DIR
  notice_e2e.py --program build/app/velunor-demo               --case port     --artifacts DIR
  notice_e2e.py --program build/tests/e2e/velunor-notice-rig   --case busy     --artifacts DIR
  notice_e2e.py --program build/tests/e2e/velunor-notice-rig   --case small    --artifacts DIR
  notice_e2e.py --program build/tests/e2e/velunor-notice-rig   --case lost     --artifacts DIR

Each case starts the program with no window manager, types a free port in
the settings dialog and presses Enter, as a person would, then looks at the
screen: the preview must show a notice (black, white text, nothing but
greys) where the window is idle or the camera is lost, and the picture
otherwise. Screenshots are kept in the artifacts folder (<case>-*.png).

  nocamera  velunor on a machine without a camera: idle, the notice, and
            "velunor: no video capture device found" on stderr.
  port      another program listens on the port typed: idle, the notice.
  busy      the rig's camera is held by another program: idle, the notice,
            "velunor: cannot build the capture graph" on stderr.
  small     the rig's camera offers only 160 x 120: the notice, nothing
            more on stderr.
  lost      the rig's camera streams; it is unplugged (the notice, black
            frames to the viewer, which keeps its slot) and plugged in again
            under another device number (pictures within 2 s, no notice);
            unplugged once more, the program closes within 3 s.

With --wm openbox the display has a window manager (as a desktop has);
without it, none.

Last, Esc in the main window must end the process with status 0.
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_e2e import (PREVIEW_X, PREVIEW_Y, Display, Failure, _try_viewer,  # noqa: E402
                       check, close_with_escape, find_window, free_port, press, run_case, screenshot, type_text,
                       wait_for, window_origin)
import log_lines  # noqa: E402  (on the path relay_e2e sets)
import processes  # noqa: E402
from keyboard_e2e import start_window_manager  # noqa: E402

PREVIEW_W, PREVIEW_H = 128, 120


def preview_look(path, display, main):
    """Counts of black, white and coloured pixels in the preview on the screen."""
    width, _, raw = screenshot(display, path)
    left, top = window_origin(display, main)
    black = white = coloured = 0
    for y in range(top + PREVIEW_Y, top + PREVIEW_Y + PREVIEW_H):
        for x in range(left + PREVIEW_X, left + PREVIEW_X + PREVIEW_W):
            at = 3 * (y * width + x)
            r, g, b = raw[at], raw[at + 1], raw[at + 2]
            if r != g or g != b:
                coloured += 1
            elif r == 0:
                black += 1
            elif r >= 0xE0:
                white += 1
    return black, white, coloured


def check_notice(path, display, main):
    black, white, coloured = preview_look(path, display, main)
    check(coloured == 0 and white >= 40 and black > PREVIEW_W * PREVIEW_H // 2,
          "the preview shows no notice (%d black, %d white, %d coloured pixels; see %s)"
          % (black, white, coloured, path))


def check_picture(path, display, main):
    _, _, coloured = preview_look(path, display, main)
    check(coloured > PREVIEW_W * PREVIEW_H // 2,
          "the preview shows no picture (%d coloured pixels; see %s)" % (coloured, path))


def read(path):
    with open(path) as f:
        return f.read()


def wait_for_line(path, line, limit):
    wait_for("stderr to say %r" % line, lambda: line in read(path), limit)


def run(args):
    os.makedirs(args.artifacts, exist_ok=True)
    display = Display()
    program = None
    viewer = None
    holder = None
    wm = None
    prefix = args.case + ("-openbox" if args.wm == "openbox" else "")
    shot = lambda name: os.path.join(args.artifacts, "%s-%s.png" % (prefix, name))
    try:
        if args.wm == "openbox":
            wm = start_window_manager(display)
        command = [args.program] + ([args.case] if args.case in ("busy", "small", "lost") else [])
        stderr_path = os.path.join(args.artifacts, prefix + "-notice-stderr.txt")
        stderr_file = open(stderr_path, "w")
        program = subprocess.Popen(command, env=display.env(), stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=stderr_file, text=True)
        port = free_port()
        if args.case == "port":
            holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            holder.bind(("0.0.0.0", port))
            holder.listen(1)

        settings = find_window(display, "設定")
        press(display, settings, "Tab")  # to the port field, its text selected
        type_text(display, settings, str(port))
        press(display, settings, "Return")
        main = find_window(display, "Velunor")
        time.sleep(0.5)

        if args.case in ("nocamera", "port", "busy", "small"):
            check_notice(shot("idle"), display, main)
        else:
            viewer = wait_for("the relay to accept a viewer", lambda: _try_viewer(port), 10)
            frames = [f for f in viewer.frames(20, 5) if any(f)]
            check(frames, "no picture arrived from the camera")
            check_picture(shot("1-picture"), display, main)

            program.stdin.write("unplug\n")
            program.stdin.flush()
            wait_for_line(stderr_path, "velunor: camera lost: Velunor Rig Camera", 5)
            time.sleep(0.5)
            check_notice(shot("2-notice"), display, main)
            viewer.frames(1000, 0.3)  # what waited in the socket from before
            frames = viewer.frames(10, 2)
            check(len(frames) >= 5 and not any(any(f) for f in frames),
                  "the viewer did not get black frames while the camera was lost")

            program.stdin.write("replug\n")
            program.stdin.flush()
            plugged = time.monotonic()
            wait_for_line(stderr_path, "velunor: camera back: Velunor Rig Camera", 5)
            wait_for("pictures again", lambda: any(any(f) for f in viewer.frames(3, 0.3)), 5)
            check(time.monotonic() - plugged < 2.5, "pictures came back only after %.1f s"
                  % (time.monotonic() - plugged))
            time.sleep(0.3)
            check_picture(shot("3-back"), display, main)
            viewer.close()
            viewer = None
            # Lost again, and the program is closed while the camera is away.
            program.stdin.write("unplug\n")
            program.stdin.flush()
            wait_for("the second loss", lambda: read(stderr_path).count(
                "velunor: camera lost: Velunor Rig Camera") == 2, 5)

        close_with_escape(display, main, program, stderr_path, 3 if args.case == "lost" else 10)
        stderr_file.close()
        with open(stderr_path) as f:
            text = f.read()
        # The start step's line or the camera's, and otherwise only the
        # documented event lines (the viewer's).
        expected = {
            "nocamera": [r"velunor: no video capture device found"],
            "port": [r"velunor: cannot listen on TCP port %d: .+" % port],
            "busy": [r"velunor: cannot build the capture graph"],
            "small": [],
            "lost": [r"velunor: camera lost: Velunor Rig Camera",
                     r"velunor: camera back: Velunor Rig Camera",
                     r"velunor: camera lost: Velunor Rig Camera"],
        }[args.case]
        said = [line for line in text.splitlines()
                if any(re.match(p + r"\Z", line) for p in expected)]
        check(len(said) == len(expected) and
              all(re.match(p + r"\Z", line) for p, line in zip(expected, said)),
              "stderr said %r, expected %r" % (text, expected))
        stray = log_lines.undocumented(text, also=expected)
        check(not stray, "undocumented lines on stderr: %r" % stray)
        print("e2e notice %s: passed" % args.case)
        return 0
    finally:
        if viewer:
            viewer.close()
        if holder:
            holder.close()
        processes.end_window_manager(wm, limit=None)
        processes.end(program)
        display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", choices=["nocamera", "port", "busy", "small", "lost"],
                        required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--wm", choices=["none", "openbox"], default="none")
    return run_case(parser.parse_args(), run, "e2e notice")

if __name__ == "__main__":
    sys.exit(main())
