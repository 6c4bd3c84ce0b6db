#!/usr/bin/env python3
"""The dialogs by keyboard alone, on a fresh Xvfb display.

  keyboard_e2e.py --program build/app/velunor-demo --wm none|openbox --artifacts DIR

Keys go wherever the display's keyboard focus is, as a person's do: the test
never moves the focus itself. With no window manager (as under xvfb-run) and
under openbox:

1. The settings dialog: Tab, a wrong entry ("12a") and Enter; the message box
   comes; Enter closes it; a free port typed over the selected text and Enter
   start the relay on that port (a viewer gets its hello there).
2. The main window: the system menu (Alt+Space; under openbox, which keeps
   Alt+Space for its own menu, a right click) and "a" open the about box (a
   screenshot of it is kept, DIR/about-box-<wm>.png); Esc closes it.
3. The about box again; a click on the main window, which is disabled while
   the box is open, must leave the keyboard with the box: Esc closes the box,
   not the main window.
4. Esc in the main window ends the program with status 0.

Exit status 0 when everything held; otherwise a message and status 1.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import log_lines  # noqa: E402
import processes  # noqa: E402
from relay_e2e import (Display, Failure, check, check_ended_well, find_window,  # noqa: E402
                       free_port, wait_for, window_origin, xdotool, _try_viewer)

ABOUT_TITLE = "Velunorのﾊﾞｰｼﾞｮﾝ情報"


def visible(display, title):
    return xdotool(display, "search", "--onlyvisible", "--name", "^" + title + "$")


def keys(display, *names):
    for name in names:
        xdotool(display, "key", "--clearmodifiers", name)
        time.sleep(0.15)


def type_keys(display, text):
    xdotool(display, "type", "--delay", "50", text)


def start_window_manager(display):
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=display.env(),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Managing once it has named itself on the root window.
    wait_for("openbox to manage the display", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
             subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=display.env(),
                            capture_output=True, text=True, timeout=10).stdout, 10)
    return wm


def open_about_box(display, wm, main):
    """The system menu's about entry: Alt+Space, or where a window manager
    takes Alt+Space for its own menu (openbox does), a right click in the
    window; then its key, "a"."""
    if wm == "none":
        keys(display, "alt+space")
    else:
        left, top = window_origin(display, main)
        xdotool(display, "mousemove", str(left + 60), str(top + 40))
        xdotool(display, "click", "3")
    time.sleep(0.5)  # the menu shows
    keys(display, "a")
    return find_window(display, ABOUT_TITLE)


def run(args):
    os.makedirs(args.artifacts, exist_ok=True)
    display = Display()
    wm = None
    program = None
    name = os.path.basename(args.program)
    try:
        if args.wm == "openbox":
            wm = start_window_manager(display)
        stderr_path = os.path.join(args.artifacts, "keyboard-%s-stderr.txt" % args.wm)
        stderr_file = open(stderr_path, "w")
        program = subprocess.Popen([args.program], env=display.env(), stdout=subprocess.DEVNULL,
                                   stderr=stderr_file)

        # 1. The settings dialog, its refusal, a valid port.
        find_window(display, "設定")
        keys(display, "Tab")
        type_keys(display, "12a")
        keys(display, "Return")
        find_window(display, name)
        keys(display, "Return")
        wait_for("the message box to close", lambda: not visible(display, name), 10)
        time.sleep(0.5)
        port = free_port()
        type_keys(display, str(port))
        keys(display, "Return")
        try:
            main = find_window(display, "Velunor", 10)
        except Failure:
            raise Failure("after the message box, a valid port and Enter did not start the relay"
                          " (the keyboard did not come back to the settings dialog)")
        viewer = wait_for("the relay to accept a viewer on the port typed",
                          lambda: _try_viewer(port), 10)
        viewer.close()

        # 2. The about box by keyboard, and Esc.
        open_about_box(display, args.wm, main)
        shot = os.path.join(args.artifacts, "about-box-%s.png" % args.wm)
        subprocess.run(["import", "-display", display.name, "-window", "root", shot],
                       check=True, timeout=20, capture_output=True)
        keys(display, "Escape")
        wait_for("Esc to close the about box", lambda: not visible(display, ABOUT_TITLE), 10)
        time.sleep(0.5)
        check(program.poll() is None, "the program ended with the about box")

        # 3. A click on the disabled main window leaves the keyboard with the box.
        open_about_box(display, args.wm, main)
        left, top = window_origin(display, main)
        xdotool(display, "mousemove", str(left + 60), str(top + 40))
        xdotool(display, "click", "1")
        time.sleep(0.8)
        check(visible(display, ABOUT_TITLE), "the click closed the about box")
        keys(display, "Escape")
        try:
            wait_for("Esc to close the about box", lambda: not visible(display, ABOUT_TITLE), 5)
        except Failure:
            raise Failure("after a click on the main window, Esc no longer reached the about box")
        time.sleep(0.5)
        check(program.poll() is None, "Esc after the click ended the program, not the about box")

        # 4. The main window has the keyboard again: Esc ends the program.
        keys(display, "Escape")
        try:
            status = program.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Esc in the main window after the about box did not end the program")
        check_ended_well(status, stderr_path)
        stderr_file.close()
        with open(stderr_path) as f:
            errors = f.read()
        stray = log_lines.undocumented(errors)
        check(not stray, "the program wrote undocumented lines to stderr: %r" % stray)
        print("e2e keyboard (%s): passed" % args.wm)
        return 0
    finally:
        processes.end(program)
        processes.end_window_manager(wm)
        display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--wm", choices=["none", "openbox"], required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    tools = ["Xvfb", "xdotool", "import", "xprop"] + (["openbox"] if args.wm == "openbox" else [])
    for tool in tools:
        if not shutil.which(tool):
            print("e2e: %s is missing (scripts/deps installs it)" % tool, file=sys.stderr)
            return 1
    try:
        return run(args)
    except Failure as failure:
        print("e2e keyboard (%s): FAILED: %s" % (args.wm, failure), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
