#!/usr/bin/env python3
"""The real program under address-space limits: it runs or fails at start, and never hangs.

  address_limit_e2e.py --program build/app/velunor-demo [--limits 300,350,...]

For each limit (in MB; by default a table from 200 MB to 420 MB, dense where
the paint's worker threads stopped being possible, about 380 to 405 MB on the
development machine, where the paint used to wait for them for ever)
the program is started under `prlimit --as` on a fresh Xvfb display of its
own, a few at a time. Within a deadline at each step it must either end at
start with at most one line on stderr, or show the settings dialog; a port
typed and Enter must then bring the main window (a viewer gets its hello,
unless a start step failed with its one line), and Esc must end it with
status 0. A program that is still there at a deadline, not answering, hung.

Exit status 0 when every limit held; otherwise the failures and status 1.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import log_lines  # noqa: E402
import processes  # noqa: E402
import time_limits  # noqa: E402
from relay_e2e import Display, free_port, xdotool, _try_viewer  # noqa: E402
from keyboard_e2e import visible as visible_windows  # noqa: E402

DEFAULT_LIMITS = [200, 240, 280, 300, 320] + list(range(340, 421, 5))
STEP_SECONDS = 15


def visible(display, title):
    """The first visible window named `title`, or ""."""
    found = visible_windows(display, title)
    return found.splitlines()[0] if found else ""


def until(condition, program, limit=STEP_SECONDS):
    """Waits for `condition` or the program's end; the condition's value, "ended", or ""."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        if program.poll() is not None:
            return "ended"
        time.sleep(0.1)
    return ""


def listening_ports(pid):
    """The TCP addresses the process `pid` listens on (ss from iproute2)."""
    listening = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    return [line.split()[3] for line in listening.splitlines() if "pid=%d," % pid in line]


def one_limit(program_path, megabytes, artifacts):
    """"" when the program ran or failed cleanly under the limit, else what went wrong."""
    display = Display()
    stderr_path = os.path.join(artifacts, "address-limit-%d-stderr.txt" % megabytes)
    program = None
    try:
        with open(stderr_path, "w") as stderr_file:
            program = subprocess.Popen(
                ["prlimit", "--as=%d" % (megabytes << 20), program_path], env=display.env(),
                stdout=subprocess.DEVNULL, stderr=stderr_file)

        def failures():
            with open(stderr_path) as f:
                return log_lines.undocumented(f.read())

        def ended_cleanly(step):
            lines = failures()
            if len(lines) > 1:
                return "%d MB: ended %s with %d stderr lines: %r" % (megabytes, step, len(lines),
                                                                    lines)
            return ""

        settings = until(lambda: visible(display, "設定"), program)
        if settings == "ended":
            return ended_cleanly("before the settings dialog")
        if not settings:
            return "%d MB: no settings dialog within %d s: hung at start" % (megabytes,
                                                                             STEP_SECONDS)
        time.sleep(0.5)
        port = free_port()
        xdotool(display, "windowfocus", "--sync", settings)
        xdotool(display, "key", "--clearmodifiers", "Tab")
        xdotool(display, "type", "--delay", "20", str(port))
        xdotool(display, "key", "--clearmodifiers", "Return")
        main = until(lambda: visible(display, "Velunor"), program)
        if main == "ended":
            return ended_cleanly("after the settings dialog")
        if not main:
            return "%d MB: no main window %d s after Enter: hung" % (megabytes, STEP_SECONDS)
        if not any("cannot listen" in line for line in failures()):
            viewer = until(lambda: _try_viewer(port), program, 5)
            if viewer == "ended":
                return ended_cleanly("while a viewer connected")
            if not viewer:
                # Which port it took instead, if any: a typed digit lost shows there.
                return "%d MB: the relay gave no hello on port %d: hung (listening: %s)" % (
                    megabytes, port, ", ".join(listening_ports(program.pid)) or "none")
            viewer.close()
        xdotool(display, "windowfocus", "--sync", main)
        xdotool(display, "key", "--clearmodifiers", "Escape")
        try:
            status = program.wait(STEP_SECONDS)
        except subprocess.TimeoutExpired:
            return "%d MB: Esc did not end the program: hung" % megabytes
        if status != 0:
            return "%d MB: ended with status %d after Esc" % (megabytes, status)
        lines = failures()
        if len(lines) > 1:
            return "%d MB: %d stderr lines: %r" % (megabytes, len(lines), lines)
        return ""
    finally:
        processes.end(program)
        display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--limits", default=",".join(str(m) for m in DEFAULT_LIMITS),
                        help="address-space limits in MB, comma-separated")
    parser.add_argument("--parallel", type=int, default=4)
    args = parser.parse_args()
    if time_limits.emulator():
        print("e2e address limit: skipped: under %s the limit holds the emulator"
              % time_limits.emulator(), file=sys.stderr)
        return 77
    for tool in ("Xvfb", "xdotool", "prlimit"):
        if not shutil.which(tool):
            print("e2e: %s is missing (scripts/deps installs it)" % tool, file=sys.stderr)
            return 1
    os.makedirs(args.artifacts, exist_ok=True)
    limits = [int(m) for m in args.limits.split(",") if m]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        results = list(pool.map(lambda m: one_limit(args.program, m, args.artifacts), limits))
    failed = [r for r in results if r]
    for failure in failed:
        print("e2e address limit: FAILED: " + failure, file=sys.stderr)
    if failed:
        return 1
    print("e2e address limit: %d limits from %d to %d MB held" % (len(limits), min(limits),
                                                                    max(limits)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
