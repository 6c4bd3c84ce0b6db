#!/usr/bin/env python3
"""Drives the real programs as a person would, on a fresh Xvfb display.

  relay_e2e.py --program build/app/velunor-demo --case ramp --artifacts DIR
  relay_e2e.py --program build/app/velunor      --case nocamera --artifacts DIR
  relay_e2e.py --program build/app/velunor      --case camera-yuyv --artifacts DIR \
               --fakecam build/tests/camera/fakecam/velunor-fakecam

Both cases: start the program with no window manager, find the settings
dialog, move to the port field with Tab, type a wrong entry and press Enter,
answer the message box, type a free port over the selected text and press
Enter.
Then a small viewer connects over TCP to 127.0.0.1, checks its hello, sends
its registration from a datagram socket and reads frames.

  ramp      (velunor-demo --pattern ramp) every frame must carry the crop of
            the ramp picture: red = (32 + 2m) mod 256, green = 2k, and one
            blue value for the whole datagram; a screenshot of the screen
            must show the same picture at the preview control's top left.
  nocamera  (velunor on a machine without a camera) the viewer gets its
            hello but no frame; the program names the missing camera on
            stderr.
  camera-MODE  (velunor with the test camera of MODE as its /dev, through
            velunor-fakecam; skipped where the test camera cannot run)
            yuyv, mjpeg, metadata (the camera behind a metadata node),
            twoinputs (input 1 left selected), corrupt (damaged MJPEG
            frames): the viewer's frames and the preview on the screen show
            the camera's picture upright and in the right colours, each
            checked against the picture of the frame number it carries
            (exact for MJPEG; for YUYV within libv4l2's conversion, at most
            28 per channel and 6 on average); corrupt frames never show.
            stall: the picture stops for two seconds and goes on; Esc in the
            middle of a stall.  busy (another program streams from it): no
            frame, the capture graph's line on stderr.  hd (1280x720 and
            640x360 only): the middle of 640x360 scaled down, and the line
            saying so.  unplug: the camera is unplugged (the frames turn
            black and keep coming), plugged in again as /dev/video2 (its
            pictures within 2 s, to the same viewer), unplugged for good
            before Esc; the lost and back lines on stderr.

--wm openbox runs the case under openbox, as on a desktop (no window
manager by default).

Last, Esc in the main window must end the process with status 0 within
10 s (5 s with the test camera).
Exit status 0 when everything held; otherwise a message and status 1.
"""

import argparse
import fcntl
import glob
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import log_lines  # noqa: E402
import processes  # noqa: E402
import time_limits  # noqa: E402

FRAME_BYTES = 49152
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests
PACKED_W, PACKED_H = 128, 120
# The preview control sits at 7, 7 dialog units in the main window; with the
# dialog font's base units of 7 x 13 that is 12, 11 pixels.
PREVIEW_X, PREVIEW_Y = 12, 11


class Failure(Exception):
    pass


class Skipped(Exception):
    """The test camera cannot run here: the launcher's reason."""


def launcher_refused(process, said):
    """Raises Skipped when the test camera's launcher has ended with the skip
    status (it then never ran its command); said() gives what it wrote."""
    if process.poll() == SKIPPED:
        raise Skipped(said().strip())


def check(cond, message):
    if not cond:
        raise Failure(message)


# The ports free_port() has handed out in this process, each held by a lock
# until the process ends.
_port_locks = []


def _ports_nobody_binds_to_any():
    """The ports outside the kernel's ephemeral range (bind to port 0, and
    every client's connect, take theirs from it), from 10000 up; the whole
    range where the machine leaves none outside it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    outside = list(range(10000, low)) + list(range(high + 1, 65536))
    return outside or list(range(low, high + 1))


def free_port():
    """A port free for both TCP and UDP now, and one no other test of the
    suite takes before this process ends. A program is given it seconds
    later (typed into its settings); a port from the ephemeral range could
    meanwhile go to any socket bound to port 0, another test's relay among
    them, whose hello the viewer would then get. So the port is one outside
    that range, and a lock file per port (held for this process's life, let
    go by the kernel however it ends) keeps two tests of the suite from the
    same one."""
    folder = os.path.join(tempfile.gettempdir(), "velunor-test-ports-%d" % os.getuid())
    os.makedirs(folder, exist_ok=True)
    candidates = _ports_nobody_binds_to_any()
    for _ in range(200):
        port = random.choice(candidates)
        lock = os.open(os.path.join(folder, str(port)),
                       os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(lock)
            continue  # another test of the suite holds it
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t, \
                    socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                t.bind(("0.0.0.0", port))
                u.bind(("0.0.0.0", port))
        except OSError:
            os.close(lock)
            continue
        _port_locks.append(lock)
        return port
    raise Failure("no free port found")


def wait_for(what, condition, limit):
    deadline = time.monotonic() + time_limits.limit(limit)
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Display:
    """A fresh Xvfb server; the display number comes back from Xvfb itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.runtime_dir = tempfile.mkdtemp(prefix="velunor-e2e-")

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        # A private runtime folder, as a desktop session gives one; without
        # it Qt warns on stderr, which the test reads.
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        return env

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


def xdotool(display, *args):
    out = subprocess.run(["xdotool", *args], env=display.env(), capture_output=True,
                         text=True, timeout=10)
    return out.stdout.strip() if out.returncode == 0 else ""


def find_window(display, title, limit=20):
    """The X window whose whole name is `title`, once it is mapped."""
    pattern = "^" + title + "$"
    found = wait_for("the window \"%s\"" % title,
                     lambda: xdotool(display, "search", "--onlyvisible", "--name", pattern), limit)
    # A person looks at a new window before typing into it. The pause also
    # lets a slow (sanitized) program finish showing it and take the focus:
    # keys that come before that are lost, as they would be for a person.
    time.sleep(1.0)
    return found.splitlines()[0]


def press(display, window, *keys):
    xdotool(display, "windowfocus", "--sync", window)
    for key in keys:
        xdotool(display, "key", "--clearmodifiers", key)
        time.sleep(0.1)


def type_text(display, window, text):
    xdotool(display, "windowfocus", "--sync", window)
    xdotool(display, "type", "--delay", "50", text)


def window_origin(display, window):
    """The screen position of the window's client area. xwininfo's absolute
    corner: under a window manager, xdotool's position counts the frame's
    offset twice."""
    out = subprocess.run(["xwininfo", "-id", window], env=display.env(), capture_output=True,
                         text=True, timeout=10).stdout
    values = {}
    for line in out.splitlines():
        if "Absolute upper-left" in line:
            key, value = line.split(":", 1)
            values[key.strip()[-1]] = int(value)
    if "X" in values and "Y" in values:
        return values["X"], values["Y"]
    out = xdotool(display, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"])


def screenshot(display, path):
    subprocess.run(["import", "-display", display.name, "-window", "root", path],
                   check=True, timeout=20, capture_output=True)
    info = subprocess.run(["convert", path, "-format", "%w %h", "info:"], check=True,
                          capture_output=True, text=True, timeout=20).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True, timeout=20).stdout
    return int(info[0]), int(info[1]), raw


def read_hello(tcp):
    """The 4 bytes of the hello the relay sends first on a viewer's connection."""
    hello = b""
    while len(hello) < 4:
        chunk = tcp.recv(4 - len(hello))
        check(chunk, "the connection closed before the hello")
        hello += chunk
    return hello


class Viewer:
    """A viewer of the wire protocol: hello over TCP, registration and frames over UDP."""

    def __init__(self, port):
        self.port = port
        self.tcp = socket.create_connection(("127.0.0.1", port), timeout=5)
        hello = read_hello(self.tcp)
        tag, self.slot = struct.unpack("<HH", hello)
        check(tag == 0xFFFF and self.slot == 0, "hello was %s, expected ff ff 00 00" % hello.hex())
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * FRAME_BYTES)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.sendto(struct.pack("<HH", 0xFFFE, self.slot), ("127.0.0.1", port))

    def frames(self, wanted, limit):
        """Up to `wanted` frame datagrams received within `limit` seconds."""
        got = []
        deadline = time.monotonic() + time_limits.limit(limit)
        while len(got) < wanted and time.monotonic() < deadline:
            self.udp.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data = self.udp.recv(FRAME_BYTES + 16)
            except socket.timeout:
                break
            if len(data) == FRAME_BYTES:
                got.append(data)
        return got

    def close(self):
        self.udp.close()
        self.tcp.close()


def check_ramp_frame(frame):
    blue = frame[2]
    for k in range(PACKED_H):
        row = frame[384 * k: 384 * (k + 1)]
        for m in range(PACKED_W):
            r, g, b = row[3 * m: 3 * m + 3]
            if (r, g, b) != ((32 + 2 * m) % 256, 2 * k, blue):
                raise Failure("frame pixel (%d, %d) is %02x%02x%02x, expected %02x%02x%02x"
                              % (m, k, r, g, b, (32 + 2 * m) % 256, 2 * k, blue))
    check(frame[46080:] == bytes(FRAME_BYTES - 46080), "the frame's last 3072 bytes are not zero")


def check_ramp_preview(width, raw, left, top):
    """The preview's red and green at the control's top left (blue moves with the frame)."""
    bad = []
    for k in range(0, PACKED_H, 7):
        for m in range(0, PACKED_W, 9):
            x, y = left + m, top + k
            check(x < width, "the preview lies off the screen")
            at = 3 * (y * width + x)
            r, g = raw[at], raw[at + 1]
            if (r, g) != ((32 + 2 * m) % 256, 2 * k):
                bad.append((m, k, r, g))
    if bad:
        m, k, r, g = bad[0]
        raise Failure("%d preview pixels differ; screen pixel for (%d, %d) has red %d green %d,"
                      " expected %d %d" % (len(bad), m, k, r, g, (32 + 2 * m) % 256, 2 * k))


# The test camera's picture: the frame number in a band of eight blocks at
# rows 224..239, columns 32..287, most significant bit first.
def frame_number(pixel):
    number = 0
    for i in range(8):
        r, g, b = pixel(32 + 32 * i + 16, 232)
        number = (number << 1) | (1 if (r + g + b) // 3 >= 128 else 0)
    return number


class CameraPictures:
    """What the program should show for each frame number of the test camera."""

    CHECKS = {  # mode: exact
        "yuyv": False, "mjpeg": True, "metadata": False, "twoinputs": False,
        "corrupt": True, "stall": False, "hd": False, "unplug": False,
    }
    YUYV_LARGEST, YUYV_MEAN = 28, 6.0
    GRADIENT_ROWS = 108  # packed rows above the band (and 8 rows of margin)

    def __init__(self, fakecam, mode):
        self.fakecam = fakecam
        # The camera behind the metadata node, and the one unplugged, are
        # YUYV webcams.
        self.mode = "yuyv" if mode in ("metadata", "unplug") else mode
        self.exact = self.CHECKS[mode]
        self.cache = {}

    def picture(self, frame):
        if frame not in self.cache:
            self.cache[frame] = subprocess.run(
                [self.fakecam, "--picture", self.mode, str(frame)], check=True,
                capture_output=True, timeout=20).stdout
        return self.cache[frame]

    def check(self, what, pixel):
        """pixel(m, k): the packed pixel (picture pixel 32 + 2m, 2k). The frame number."""
        frame = frame_number(lambda x, y: pixel((x - 32) // 2, y // 2))
        expected = self.picture(frame)
        rows = PACKED_H if self.exact else self.GRADIENT_ROWS
        largest, total, worst = 0, 0, None
        for k in range(rows):
            for m in range(PACKED_W):
                at = 3 * (2 * k * 320 + 32 + 2 * m)
                want = expected[at:at + 3]
                got = pixel(m, k)
                d = max(abs(got[c] - want[c]) for c in range(3))
                total += sum(abs(got[c] - want[c]) for c in range(3))
                if d > largest:
                    largest, worst = d, (m, k, tuple(got), tuple(want))
        mean = total / (3.0 * rows * PACKED_W)
        if self.exact:
            check(largest == 0, "%s, frame %d: pixel %s differs from the camera's picture"
                  % (what, frame, worst))
        else:
            check(largest <= self.YUYV_LARGEST and mean <= self.YUYV_MEAN,
                  "%s, frame %d: largest difference %d (at %s), mean %.2f"
                  % (what, frame, largest, worst, mean))
        return frame


def frame_pixel(frame):
    return lambda m, k: frame[384 * k + 3 * m: 384 * k + 3 * m + 3]


def screen_pixel(width, raw, left, top):
    def pixel(m, k):
        at = 3 * ((top + k) * width + left + m)
        return raw[at:at + 3]
    return pixel


def artifact(args, what):
    """The path of a screenshot or capture of this case (and window manager)."""
    wm = "-openbox" if args.wm == "openbox" else ""
    return os.path.join(args.artifacts, "%s%s-%s" % (args.case, wm, what))


def control(program, line):
    """One command to the test camera (velunor-fakecam --commands)."""
    program.stdin.write((line + "\n").encode())
    program.stdin.flush()
    answer = program.stdout.readline().decode().strip()
    check(answer == "ok", "the test camera answered %r to %r" % (answer, line))


def black(frame):
    return not any(frame[:PACKED_W * PACKED_H * 3])


def check_unplug(args, display, main, viewer, program, pictures):
    frames = [f for f in viewer.frames(30, 5) if any(f)]
    check(len(frames) >= 5, "only %d frames with a picture arrived" % len(frames))
    for frame in frames[:5]:
        pictures.check("viewer frame", frame_pixel(frame))
    control(program, "unplug 0")
    wait_for("a black frame after the unplug",
             lambda: any(black(f) for f in viewer.frames(10, 0.2)), 2)
    frames = viewer.frames(40, 1)
    check(len(frames) >= 20, "only %d frames in a second while the camera is gone" % len(frames))
    check(all(black(f) for f in frames), "a picture while the camera is gone")
    screenshot(display, artifact(args, "lost-main-window.png"))
    plugged = time.monotonic()
    control(program, "plug yuyv 2")
    back = wait_for("a picture after the camera came back as video2",
                    lambda: [f for f in viewer.frames(5, 0.1) if not black(f)], 5)
    check(time.monotonic() - plugged < 2.0, "the pictures came back after %.2f s"
          % (time.monotonic() - plugged))
    pictures.check("viewer frame after the return", frame_pixel(back[0]))
    time.sleep(0.3)
    width, _, raw = screenshot(display, artifact(args, "main-window.png"))
    left, top = window_origin(display, main)
    pictures.check("preview after the return",
                   screen_pixel(width, raw, left + PREVIEW_X, top + PREVIEW_Y))
    control(program, "unplug 2")  # for good: Esc must still end it promptly
    wait_for("a black frame after the last unplug",
             lambda: any(black(f) for f in viewer.frames(10, 0.2)), 2)
    time.sleep(0.8)


def check_camera(args, display, main, viewer, mode, program):
    pictures = CameraPictures(args.fakecam, mode)
    if mode == "unplug":
        check_unplug(args, display, main, viewer, program, pictures)
        return
    if mode == "stall":
        # Frame numbers over 4.5 s: a stretch of at least 1.5 s without a new
        # one, and new ones after it.
        seen = []
        deadline = time.monotonic() + 4.5
        while time.monotonic() < deadline:
            for frame in viewer.frames(20, 0.2):
                if any(frame):
                    seen.append((time.monotonic(), frame_number(
                        lambda x, y: frame_pixel(frame)((x - 32) // 2, y // 2))))
        check(seen, "no frame with a picture arrived")
        longest, since, resumed = 0.0, seen[0][0], False
        for (t0, n0), (t1, n1) in zip(seen, seen[1:]):
            if n1 != n0:
                resumed = resumed or t1 - since > 1.5
                longest = max(longest, t0 - since)
                since = t1
        check(longest > 1.5, "the stall did not show (longest still stretch %.2f s)" % longest)
        check(resumed, "no fresh picture after the stall")
        # Close in the middle of the next stall.
        last = None
        while True:
            frames = [f for f in viewer.frames(60, 0.4) if any(f)]
            numbers = {frame_number(lambda x, y: frame_pixel(f)((x - 32) // 2, y // 2))
                       for f in frames}
            if len(numbers) == 1 and numbers == last:
                break
            last = numbers if len(numbers) == 1 else None
        return
    frames = [f for f in viewer.frames(90, 4 if mode == "corrupt" else 10) if any(f)]
    check(len(frames) >= 5, "only %d frames with a picture arrived" % len(frames))
    numbers = set()
    for frame in frames:
        numbers.add(pictures.check("viewer frame", frame_pixel(frame)))
    check(len(numbers) >= 3, "the picture does not move: frames %s" % sorted(numbers))
    if mode == "corrupt":
        check(not numbers & {5, 15, 25, 35, 45, 55}, "a corrupt frame was shown: %s"
              % sorted(numbers))
        check(max(numbers) > 35, "the stream did not go past the corrupt frames: %s"
              % sorted(numbers))
    time.sleep(0.3)
    width, _, raw = screenshot(display, artifact(args, "main-window.png"))
    left, top = window_origin(display, main)
    pictures.check("preview", screen_pixel(width, raw, left + PREVIEW_X, top + PREVIEW_Y))


def check_ended_well(status, stderr_path):
    """Status 0, or a failure that shows how the program's stderr ends (where a
    sanitizer's report is)."""
    if status != 0:
        with open(stderr_path, errors="replace") as f:
            tail = f.read()[-3000:]
        raise Failure("the program ended with status %d; its stderr ends:\n%s" % (status, tail))


def close_with_escape(display, main, program, stderr_path, limit=10):
    """Esc in the main window must end the program with status 0 within limit seconds."""
    press(display, main, "Escape")
    pressed = time.monotonic()
    try:
        status = program.wait(limit)
    except subprocess.TimeoutExpired:
        # Still a failure; the wait after it only tells a slow end from a hang.
        try:
            program.wait(60)
            late = "it ended %.1f s after Esc" % (time.monotonic() - pressed)
        except subprocess.TimeoutExpired:
            late = "it had not ended %.0f s after Esc" % (time.monotonic() - pressed)
        raise Failure("the program did not end within %d s after Esc (%s)" % (limit, late))
    check_ended_well(status, stderr_path)


def run(args):
    os.makedirs(args.artifacts, exist_ok=True)
    display = Display()
    program = None
    viewer = None
    wm = None
    camera = args.case[len("camera-"):] if args.case.startswith("camera-") else None
    try:
        if args.wm == "openbox":
            from keyboard_e2e import start_window_manager  # it imports this module
            wm = start_window_manager(display)
        command = [args.program] + (["--pattern", "ramp"] if args.case == "ramp" else [])
        if camera:
            plugged = "yuyv" if camera == "unplug" else camera
            command = [args.fakecam, "--plug", plugged + ":0"] + (
                ["--commands"] if camera == "unplug" else []) + ["--"] + command
        stderr_path = artifact(args, "stderr.txt")
        stderr_file = open(stderr_path, "w")
        # The unplug case talks to the test camera through its stdin and
        # stdout; the other camera cases keep what the launcher says.
        talk = subprocess.PIPE if camera == "unplug" else subprocess.DEVNULL
        said = talk if camera == "unplug" else stderr_file if camera else subprocess.DEVNULL
        program = subprocess.Popen(command, env=display.env(), stdin=talk, stdout=said,
                                   stderr=stderr_file)

        settings = find_window(display, "設定")
        port = args.port or free_port()
        # The start button has the focus; Tab moves it to the port field and
        # selects its text. A wrong entry first: the message box comes, OK
        # closes it and puts the focus back on the field with its whole text
        # selected, so the port typed next replaces it.
        press(display, settings, "Tab")
        type_text(display, settings, "12a")
        press(display, settings, "Return")
        box = find_window(display, os.path.basename(args.program))
        press(display, box, "Return")
        wait_for("the message box to close", lambda: not xdotool(
            display, "search", "--onlyvisible", "--name", "^" + os.path.basename(args.program) + "$"), 10)
        type_text(display, settings, str(port))
        press(display, settings, "Return")

        main = find_window(display, "Velunor")
        viewer = wait_for("the relay to accept a viewer", lambda: _try_viewer(port), 10)

        if args.case == "ramp":
            frames = viewer.frames(40, 10)
            # Until the camera's first frame the relay sends zeros.
            frames = [f for f in frames if any(f)]
            check(len(frames) >= 5, "only %d frames with a picture arrived" % len(frames))
            for frame in frames:
                check_ramp_frame(frame)
            time.sleep(0.3)
            shot = os.path.join(args.artifacts, "ramp-main-window.png")
            width, _, raw = screenshot(display, shot)
            left, top = window_origin(display, main)
            check_ramp_preview(width, raw, left + PREVIEW_X, top + PREVIEW_Y)
        elif camera and camera != "busy":
            check_camera(args, display, main, viewer, camera, program)
        else:
            frames = viewer.frames(1, 1.5)
            check(not frames, "a frame arrived although the capture graph did not start")
            screenshot(display, artifact(args, "main-window.png"))

        viewer.close()
        viewer = None
        close_with_escape(display, main, program, stderr_path, 5 if camera else 10)
        stderr_file.close()
        with open(stderr_path) as f:
            errors = f.read()
        # Besides that, only the documented event lines; the viewer's join
        # and registration among them.
        expected = {
            "nocamera": [r"velunor: no video capture device found"],
            "camera-busy": [r"velunor: cannot build the capture graph"],
            "camera-hd": [r"velunor: camera gives 640x360; scaling the middle 480x360 to 320x240"],
            "camera-unplug": [r"velunor: camera lost: Velunor Test Webcam",
                              r"velunor: camera back: Velunor Test Webcam"],
        }.get(args.case, [])
        for line in expected:
            check(re.search("^" + line + "$", errors, re.M),
                  "stderr does not name the failed step: %r" % errors)
        stray = log_lines.undocumented(errors, also=expected)
        check(not stray, "undocumented lines on stderr: %r" % stray)
        for what in (r"viewer 127\.0\.0\.1:\d+ took slot 0", r"slot 0 registered UDP port \d+"):
            check(re.search("^velunor: " + what + "$", errors, re.M),
                  "no line for the viewer's %s: %r" % (what, errors))
        print("e2e %s: passed" % args.case)
        return 0
    except Failure:
        if camera and program:
            launcher_refused(program, lambda: program.stdout.read() if program.stdout
                             else open(stderr_path).read())
        raise
    finally:
        if viewer:
            viewer.close()
        processes.end(program)
        processes.end_window_manager(wm)
        display.close()


def _try_viewer(port):
    try:
        return Viewer(port)
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True,
                        choices=["ramp", "nocamera"] + ["camera-" + m for m in (
                            "yuyv", "mjpeg", "metadata", "twoinputs", "corrupt", "stall",
                            "busy", "hd", "unplug")])
    parser.add_argument("--fakecam", help="velunor-fakecam, for the camera-* cases")
    parser.add_argument("--wm", choices=["none", "openbox"], default="none",
                        help="the window manager on the display (default: none)")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--port", type=int, default=0,
                        help="the port to type (default: a free ephemeral one); e.g. 1000 to"
                             " check an installed program's capability")
    return run_case(parser.parse_args(), run, "e2e")


def run_case(args, run_args, label):
    """Runs run_args(args) once the tools are there; the exit status of a case."""
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            print("e2e: %s is missing (scripts/deps installs it)" % tool, file=sys.stderr)
            return 1
    if args.case.startswith("camera-"):
        if not args.fakecam:
            print("e2e: --fakecam is needed for %s" % args.case, file=sys.stderr)
            return 1
        probe = subprocess.run([args.fakecam, "--check"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("e2e %s: skipped, %s" % (args.case, probe.stdout.strip()))
            return SKIPPED
    if args.case == "nocamera" and glob.glob("/dev/video*"):
        print("%s nocamera: skipped, this machine has a video device" % label)
        return SKIPPED
    try:
        return run_args(args)
    except Skipped as skipped:
        print("%s %s: skipped, %s" % (label, args.case, skipped))
        return SKIPPED
    except Failure as failure:
        print("%s %s: FAILED: %s" % (label, args.case, failure), file=sys.stderr)
        return 1

if __name__ == "__main__":
    sys.exit(main())
