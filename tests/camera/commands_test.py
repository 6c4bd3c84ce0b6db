#!/usr/bin/env python3
"""velunor-fakecam --commands: the control commands on standard input, each
answered on standard output, and the launcher ending with its command
whether or not standard input is still open (a reader that keeps the C
library's stdin lock would hold the launcher's exit for ever). Exits 77
where the test camera cannot run."""

import argparse
import os
import select
import subprocess
import sys
import time

SKIPPED = 77


def fail(why):
    print("camera commands: FAILED: %s" % why)
    sys.exit(1)


def read_line(process, limit):
    """One line of the launcher's standard output within `limit` s, or None."""
    line = b""
    deadline = time.monotonic() + limit
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            return None
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            return None
        line += byte
    return line.decode().rstrip("\n")


def wait(process, limit, what):
    try:
        return process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        fail("%s: the launcher did not end within %d s of its command" % (what, limit))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fakecam", required=True)
    args = parser.parse_args()
    check = subprocess.run([args.fakecam, "--check"], capture_output=True, text=True)
    if check.returncode != 0:
        print("camera commands: skipped: %s" % (check.stdout + check.stderr).strip())
        sys.exit(SKIPPED)

    # Standard input stays open after the command has ended: the launcher
    # ends all the same, with the command's status.
    launcher = subprocess.Popen([args.fakecam, "--commands", "--", "sh", "-c", "sleep 2; exit 3"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    try:
        for command, answer in (("plug rgb 1", "ok"), ("bogus", "error: unknown command: bogus"),
                                ("unplug 1", "ok"), ("unplug 1", "error: unplug: no camera at video1")):
            launcher.stdin.write((command + "\n").encode())
            launcher.stdin.flush()
            got = read_line(launcher, 10)
            if got != answer:
                fail("%r was answered %r, not %r" % (command, got, answer))
        status = wait(launcher, 20, "standard input open")
        if status != 3:
            fail("standard input open: the launcher's status is %d, not the command's 3" % status)
        # Its last resort (a file system that does not end) says so here.
        said = launcher.stderr.read().decode()
        if said:
            fail("standard input open: the launcher said %r" % said)
    finally:
        launcher.stdin.close()
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()

    # The last line counts without its newline; the end of standard input
    # ends the commands, not the command. (--require, from older callers, is
    # still accepted and changes nothing.)
    launcher = subprocess.Popen([args.fakecam, "--require", "--commands", "--",
                                 "sh", "-c", "sleep 1; exit 0"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    launcher.stdin.write(b"plug rgb 1\nunplug 1")
    launcher.stdin.close()
    status = wait(launcher, 20, "standard input closed")
    answers = launcher.stdout.read().decode()
    said = launcher.stderr.read().decode()
    if status != 0 or answers != "ok\nok\n" or said:
        fail("standard input closed: status %d, answers %r, said %r" % (status, answers, said))
    print("camera commands: answered, and ended with the command either way")


if __name__ == "__main__":
    main()
