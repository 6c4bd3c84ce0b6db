#!/usr/bin/env python3
"""The real velunor-relay as a service manager and its viewers meet it, with
no display at all (no DISPLAY, no QT_QPA_PLATFORM), and velunor and
velunor-demo started where no display can be opened.

  relay_test.py --relay build/app/velunor-relay --case stream
  relay_test.py --velunor build/app/velunor --demo build/app/velunor-demo --case no_display

Cases:
  stream         8 viewers get slots and the exact ramp; no Qt GUI library is
                 loaded; SIGTERM while they stream ends the relay with status
                 0 within the stop limit, the viewers see their connections
                 end, and stderr holds only documented lines (the 8 joins
                 and registrations among them)
  signals        SIGINT and SIGHUP end it with status 0 as well
  options        bad options: status 2, one line naming the option, then the
                 usage; --help and --version
  start_failure  a port another program holds (the relay's or the metrics'):
                 status 1 and exactly the step's line
  waiting        a camera that is not there: the relay runs, viewers get
                 black datagrams, one waiting line, status 0 on SIGTERM
  metrics        --metrics: every line of a scrape parses; its numbers
                 match what a viewer saw (datagrams sent = received +
                 dropped at the viewer's socket); other paths 404; a request
                 too long or too slow is refused; a client that sends
                 nothing neither delays the viewers nor the stop
  quiet          --quiet: a viewer's join and leave write nothing
  libraries      the program links no Qt GUI, X11 or OpenGL library
  no_display     velunor and velunor-demo: status 1 and one line, with and
                 without DISPLAY
  camera         the test camera below libv4l2 (under velunor-fakecam),
                 chosen by its path: viewers get its exact picture; it
                 is unplugged (camera lost: the relay and the viewers stay)
                 and plugged again (camera back: fresh pictures flow);
                 status 77 (skipped) where the test camera cannot run
  camera_later   the test camera plugged only after the relay started (no
                 camera at all, or another one than --device names): the
                 relay waits, viewers get black, then the camera's picture
Exit status 0 when everything held; otherwise a message and status 1.
"""

import argparse
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import log_lines  # noqa: E402
import processes  # noqa: E402
import time_limits  # noqa: E402
from relay_e2e import (FRAME_BYTES, Failure, Skipped, check, free_port,  # noqa: E402
                       launcher_refused, read_hello)

PACKED_W, PACKED_H = 128, 120
GUI_LIBRARIES = re.compile(r"libQt6(Gui|Widgets|XcbQpa|OpenGL)|libxcb|libX11|libGL|libEGL")


def headless_env():
    """The environment of a machine without a display."""
    env = dict(os.environ)
    for name in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


class Relay:
    """velunor-relay started with the given options; stderr kept in a file.
    `wrapper` runs it under another command (the test camera's)."""

    def __init__(self, program, *options, wrapper=()):
        self.err = tempfile.TemporaryFile()
        self.wrapper = wrapper
        self.process = subprocess.Popen(list(wrapper) + [program] + list(options),
                                        env=headless_env(), stdin=subprocess.PIPE if wrapper
                                        else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE if wrapper else subprocess.DEVNULL,
                                        stderr=self.err, text=True)

    def command(self, line):
        """A control command to the test camera; its answer."""
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise Failure("%r: the test camera's process has ended (status %s): %r"
                          % (line, self.process.poll(), self.stderr()))
        return self.process.stdout.readline().strip()

    def wait_line(self, line, limit=10):
        deadline = time.monotonic() + time_limits.limit(limit)
        while time.monotonic() < deadline:
            if line + "\n" in self.stderr():
                return
            time.sleep(0.02)
        raise Failure("no line %r on stderr: %r" % (line, self.stderr()))

    def wait_listening(self, port, limit=30):
        """Until the relay listens on `port` and has sent its hello on one
        probe connection. The probe is a viewer in the relay's log, so it is
        made once: it waits for the hello as long as the limit allows. (The
        relay's loop, which sends it, runs only once every start step is done,
        seconds after the port listens under a sanitizer on a busy machine; a
        probe that gave up after a second and tried again left two or three
        viewers in the log.)"""
        deadline = time.monotonic() + time_limits.limit(limit)
        while time.monotonic() < deadline:
            if self.wrapper:
                launcher_refused(self.process, self.process.stdout.read)
            check(self.process.poll() is None,
                  "the relay ended with status %s: %r" % (self.process.returncode, self.stderr()))
            try:
                probe = socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                time.sleep(0.02)
                continue
            with probe:
                # Take the hello before closing: a close with unread bytes
                # is a reset, which the relay logs as such.
                probe.settimeout(max(0.1, deadline - time.monotonic()))
                try:
                    read_hello(probe)
                except (OSError, Failure) as failure:
                    raise Failure("the relay took the probe's connection on port %d but sent "
                                  "no hello: %s (status %s): %r"
                                  % (port, failure, self.process.poll(), self.stderr()))
            # Another test's relay may have taken the port between the look
            # and this relay's start: the hello must be this one's.
            check(self.listens_on(port), "another program listens on port %d; this relay: %s, %r"
                  % (port, self.process.poll(), self.stderr()))
            return
        raise Failure("the relay did not listen on port %d" % port)

    def listens_on(self, port):
        """Whether this process or one of its descendants (the relay under
        a wrapper) holds the socket listening on TCP `port`."""
        inodes = set()
        with open("/proc/net/tcp") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                    inodes.add("socket:[%s]" % fields[9])
        pids, seen = [self.process.pid], set()
        while pids:
            pid = pids.pop()
            if pid in seen:
                continue
            seen.add(pid)
            try:
                for fd in os.listdir("/proc/%d/fd" % pid):
                    if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                        return True
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/children" % (pid, task)) as children:
                        pids += [int(child) for child in children.read().split()]
            except OSError:
                continue  # it ended meanwhile
        return False

    def stop(self, signum, limit):
        """Sends the signal; the exit status and the seconds it took."""
        start = time.monotonic()
        self.process.send_signal(signum)
        try:
            status = self.process.wait(limit + 10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the relay did not end after %s" % signal.Signals(signum).name)
        return status, time.monotonic() - start

    def stderr(self):
        # pread: the relay writes through the same file offset, which a
        # seek and read here would move.
        fd = self.err.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode()

    def kill(self):
        processes.end(self.process)


def start_relay(program, *options, wrapper=()):
    """The relay on a free port, listening: (relay, port). Another process
    may take the port between the look and the start: then another one."""
    for _ in range(5):
        port = free_port()
        relay = Relay(program, *options, "--port", str(port), wrapper=wrapper)
        try:
            relay.wait_listening(port)
            return relay, port
        except Failure:
            relay.kill()
            if "address already in use" not in relay.stderr():
                raise
    raise Failure("no free port the relay could take")


class Viewer:
    """A viewer of the wire protocol, whatever slot it gets."""

    def __init__(self, port):
        self.tcp = socket.create_connection(("127.0.0.1", port), timeout=5)
        hello = read_hello(self.tcp)
        tag, self.slot = struct.unpack("<HH", hello)
        check(tag == 0xFFFF and 0 <= self.slot < 8, "hello was %s" % hello.hex())
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * FRAME_BYTES)
        self.udp.bind(("127.0.0.1", 0))
        self.udp.setblocking(False)
        self.udp.sendto(struct.pack("<HH", 0xFFFE, self.slot), ("127.0.0.1", port))
        self.frames = []

    def drain(self):
        while True:
            try:
                data = self.udp.recv(FRAME_BYTES + 16)
            except BlockingIOError:
                return
            if len(data) == FRAME_BYTES:
                self.frames.append(data)

    def connection_ended(self, limit):
        """Whether the relay closed (or reset) the connection within `limit` s."""
        self.tcp.settimeout(limit)
        try:
            while self.tcp.recv(4096):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.udp.close()
        self.tcp.close()


# The ramp's red and green of the packed picture; blue is the frame number.
RAMP_RED = bytes((32 + 2 * m) % 256 for _ in range(PACKED_H) for m in range(PACKED_W))
RAMP_GREEN = bytes(2 * k for k in range(PACKED_H) for _ in range(PACKED_W))


def check_ramp(frame):
    picture = frame[:3 * PACKED_W * PACKED_H]
    check(picture[0::3] == RAMP_RED, "the frame's red is not the ramp's")
    check(picture[1::3] == RAMP_GREEN, "the frame's green is not the ramp's")
    check(picture[2::3] == bytes([picture[2]]) * (PACKED_W * PACKED_H),
          "the frame's blue is not one value")
    check(frame[len(picture):] == bytes(FRAME_BYTES - len(picture)),
          "the frame's last bytes are not zero")


def check_documented(errors, also=()):
    stray = log_lines.undocumented(errors, also)
    check(not stray, "undocumented lines on stderr: %r" % stray)


def gui_libraries_mapped(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return sorted({line.split()[-1] for line in maps if GUI_LIBRARIES.search(line)})


def case_stream(args):
    relay, port = start_relay(args.relay, "--test-pattern", "ramp", "--fps", "60")
    viewers = []
    try:
        viewers = [Viewer(port) for _ in range(8)]
        check(sorted(v.slot for v in viewers) == list(range(8)),
              "slots %r" % [v.slot for v in viewers])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(
                sum(1 for f in v.frames if any(f[:3 * PACKED_W])) < 20 for v in viewers):
            for v in viewers:
                v.drain()
            time.sleep(0.005)
        for v in viewers:
            # Until the camera's first frame the relay sends zeros.
            pictures = [f for f in v.frames if any(f[:3 * PACKED_W * PACKED_H])]
            check(len(pictures) >= 20, "slot %d got %d pictures" % (v.slot, len(pictures)))
            for frame in pictures:
                check_ramp(frame)
        mapped = gui_libraries_mapped(relay.process.pid)
        check(not mapped, "GUI libraries are loaded: %r" % mapped)

        # Stop it while they stream.
        for v in viewers:
            v.drain()
        status, took = relay.stop(signal.SIGTERM, args.stop_limit)
        print("relay: SIGTERM with 8 viewers streaming: ended in %.3f s" % took)
        check(status == 0, "the relay ended with status %d" % status)
        check(took <= args.stop_limit,
              "the relay took %.3f s to end (limit %.1f s)" % (took, args.stop_limit))
        for v in viewers:
            check(v.connection_ended(2), "slot %d's connection did not end" % v.slot)
        errors = relay.stderr()
        check_documented(errors)
        # The probe that saw the relay listen came and went first.
        for what, count in ((r"velunor: viewer 127\.0\.0\.1:\d+ took slot [0-7]", 9),
                            (r"velunor: slot 0 left \(connection closed\)", 1),
                            (r"velunor: slot [0-7] registered UDP port \d+", 8),
                            (r"velunor: relaying Velunor Test Camera on port %d" % port, 1),
                            (r"velunor: stopping \(SIGTERM\)", 1)):
            found = len(re.findall("^" + what + "$", errors, re.M))
            check(found == count, "%d lines of %s, expected %d: %r" % (found, what, count, errors))
    finally:
        for v in viewers:
            v.close()
        relay.kill()


def case_signals(args):
    for signum in (signal.SIGINT, signal.SIGHUP):
        relay, _ = start_relay(args.relay, "--test-pattern", "bars")
        try:
            status, took = relay.stop(signum, args.stop_limit)
            name = signal.Signals(signum).name
            check(status == 0, "%s: status %d" % (name, status))
            check(took <= args.stop_limit, "%s: took %.3f s" % (name, took))
            check("velunor: stopping (%s)\n" % name in relay.stderr(),
                  "%s: no stopping line: %r" % (name, relay.stderr()))
        finally:
            relay.kill()


def run_to_end(command, env=None, limit=20):
    done = subprocess.run(command, env=env or headless_env(), capture_output=True, text=True,
                          timeout=limit)
    return done.returncode, done.stdout, done.stderr


BAD_OPTIONS = [
    (["--port"], "velunor-relay: option '--port' needs a value"),
    (["--port", "0"], "velunor-relay: --port takes a whole number from 1 to 65535, not '0'"),
    (["--port=65536"], "velunor-relay: --port takes a whole number from 1 to 65535, not '65536'"),
    (["--port", "12ab"], "velunor-relay: --port takes a whole number from 1 to 65535, not '12ab'"),
    (["--fps", "0"], "velunor-relay: --fps takes a whole number from 1 to 1000, not '0'"),
    (["--test-pattern", "snow"], "velunor-relay: --test-pattern takes bars, ramp or numbered, not 'snow'"),
    (["--device="], "velunor-relay: --device takes a path, a number from 1 or a card name, not ''"),
    # No camera is ever number 0: waiting could not mend it.
    (["--device", "000"],
     "velunor-relay: --device takes a path, a number from 1 or a card name, not '000'"),
    (["--metrics", "0"], "velunor-relay: --metrics takes [ADDR:]PORT (an IPv4 address, a port "
                         "from 1 to 65535), not '0'"),
    (["--metrics=1.2.3:9"], "velunor-relay: --metrics takes [ADDR:]PORT (an IPv4 address, a port "
                            "from 1 to 65535), not '1.2.3:9'"),
    (["--metrics", "256.0.0.1:9"], "velunor-relay: --metrics takes [ADDR:]PORT (an IPv4 address, "
                                   "a port from 1 to 65535), not '256.0.0.1:9'"),
    (["--device", "/dev/video0", "--test-pattern", "bars"],
     "velunor-relay: --device cannot be combined with --test-pattern"
     " (they choose the virtual camera)"),
    (["--quiet=yes"], "velunor-relay: option '--quiet' takes no value"),
    (["--verbose"], "velunor-relay: unknown option '--verbose'"),
    (["1000"], "velunor-relay: unknown option '1000'"),
]


def case_options(args):
    for options, line in BAD_OPTIONS:
        status, out, err = run_to_end([args.relay] + options)
        lines = err.splitlines()
        check(status == 2, "%r: status %d" % (options, status))
        check(lines and lines[0] == line, "%r: first line %r, expected %r"
              % (options, lines[:1], line))
        check(len(lines) > 1 and lines[1].startswith("usage: velunor-relay "),
              "%r: no usage after the line: %r" % (options, err))
        check(out == "", "%r: wrote to stdout" % options)
    status, out, err = run_to_end([args.relay, "--help"])
    check(status == 0 and out.startswith("usage: velunor-relay ") and err == "",
          "--help: status %d, %r, %r" % (status, out[:40], err))
    status, out, err = run_to_end([args.relay, "--version"])
    check(status == 0 and out == "velunor-relay %s\n" % args.version and err == "",
          "--version: status %d, %r, %r" % (status, out, err))


def case_start_failure(args):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        port = free_port()
        holder = socket.socket(socket.AF_INET, kind)
        holder.bind(("0.0.0.0", port))
        if kind == socket.SOCK_STREAM:
            holder.listen(1)
        try:
            status, _, err = run_to_end([args.relay, "--test-pattern", "bars", "--port", str(port)])
        finally:
            holder.close()
        expected = ("velunor: cannot listen on TCP port %d: address already in use\n" % port
                    if kind == socket.SOCK_STREAM else
                    "velunor: cannot bind UDP port %d: address already in use\n" % port)
        check(status == 1, "port held: status %d" % status)
        check(err == expected, "port held: stderr %r, expected %r" % (err, expected))
    # The metrics' port held: the relay's own port was open already.
    metrics_port = free_port()
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind(("127.0.0.1", metrics_port))
        holder.listen(1)
        status, _, err = run_to_end([args.relay, "--test-pattern", "bars", "--port",
                                     str(free_port()), "--metrics", "127.0.0.1:%d" % metrics_port])
    expected = ("velunor: cannot listen on metrics port %d: address already in use\n"
                % metrics_port)
    check(status == 1, "metrics port held: status %d" % status)
    check(err == expected, "metrics port held: stderr %r, expected %r" % (err, expected))


WAITING = "velunor: waiting for a camera"


def black_frames(viewer, wanted, limit=10):
    """Waits until the viewer has `wanted` frames; all of them must be black."""
    deadline = time.monotonic() + time_limits.limit(limit)
    while time.monotonic() < deadline and len(viewer.frames) < wanted:
        viewer.drain()
        time.sleep(0.005)
    check(len(viewer.frames) >= wanted, "a viewer got %d frames, not %d, while the relay waits"
          % (len(viewer.frames), wanted))
    check(all(not any(f) for f in viewer.frames), "a frame was not black while the relay waits")


def case_waiting(args):
    # No device at all (CI), or none of that name: waited for either way.
    relay, port = start_relay(args.relay, "--device", "No Such Camera")
    viewer = None
    try:
        relay.wait_line(WAITING)
        viewer = Viewer(port)
        black_frames(viewer, 50)
        # Several looks for the camera later, still the one line.
        time.sleep(1.6)
        check(relay.process.poll() is None, "the relay ended: %r" % relay.stderr())
        status, took = relay.stop(signal.SIGTERM, args.stop_limit)
        check(status == 0, "the waiting relay ended with status %d" % status)
        check(took <= args.stop_limit, "the waiting relay took %.3f s to stop" % took)
        errors = relay.stderr()
        check_documented(errors)
        check(errors.count(WAITING + "\n") == 1, "%d waiting lines: %r"
              % (errors.count(WAITING + "\n"), errors))
        check("velunor: relaying" not in errors, "a relaying line without a camera: %r" % errors)
    finally:
        if viewer:
            viewer.close()
        relay.kill()
    # --quiet: not even that line.
    relay, _ = start_relay(args.relay, "--quiet", "--device", "No Such Camera")
    try:
        time.sleep(0.7)
        status, _ = relay.stop(signal.SIGTERM, args.stop_limit)
        check(status == 0 and relay.stderr() == "", "--quiet while waiting: status %d, %r"
              % (status, relay.stderr()))
    finally:
        relay.kill()


METRIC_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*\Z")
SAMPLE = re.compile(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)\Z")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\.)*)"')


def parse_metrics(text):
    """The Prometheus text format (0.0.4), every line checked: {(name,
    labels): value}, labels a sorted tuple of (label, value)."""
    check(text.endswith("\n"), "the page does not end in a newline")
    types, helps, samples = {}, set(), {}
    for line in text[:-1].split("\n"):
        if line.startswith("#"):
            words = line.split(" ", 3)
            check(len(words) >= 3 and words[0] == "#" and words[1] in ("HELP", "TYPE"),
                  "a comment that is neither HELP nor TYPE: %r" % line)
            name = words[2]
            check(METRIC_NAME.match(name), "a bad metric name: %r" % line)
            if words[1] == "HELP":
                check(name not in helps and len(words) == 4, "HELP twice or empty: %r" % line)
                helps.add(name)
            else:
                check(len(words) == 4 and words[3] in ("counter", "gauge", "histogram",
                                                        "summary", "untyped"),
                      "a bad TYPE line: %r" % line)
                check(name not in types, "TYPE twice: %r" % line)
                check(not any(n == name for n, _ in samples), "TYPE after samples: %r" % line)
                types[name] = words[3]
            continue
        match = SAMPLE.match(line)
        check(match, "a line that is no sample: %r" % line)
        name, labels, value = match.groups()
        check(name in types, "a sample without a TYPE before it: %r" % line)
        pairs = ()
        if labels:
            body = labels[1:-1]
            pairs = tuple(sorted(LABEL.findall(body)))
            check(",".join('%s="%s"' % p for p in LABEL.findall(body)) == body.rstrip(","),
                  "bad labels: %r" % line)
        number = float(value)  # ValueError is a failure too
        if types[name] == "counter":
            check(number >= 0 and number == int(number), "a counter that is no count: %r" % line)
        check((name, pairs) not in samples, "a sample twice: %r" % line)
        samples[(name, pairs)] = number
    check(set(types) == helps, "families without HELP or TYPE: %r" % (set(types) ^ helps))
    return samples


def http_get(port, request, limit=10):
    """Sends the raw request; (status code, body) of the answer, or (None,
    b"") when the connection ended without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as connection:
        connection.sendall(request)
        answer = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
    if not answer:
        return None, b""
    head, _, body = answer.partition(b"\r\n\r\n")
    status_line = head.split(b"\r\n")[0].split(b" ")
    check(status_line[0] == b"HTTP/1.0", "not an HTTP/1.0 answer: %r" % head)
    return int(status_line[1]), body


def scrape(port):
    status, body = http_get(port, b"GET /metrics HTTP/1.0\r\nHost: x\r\n\r\n")
    check(status == 200, "GET /metrics: status %s" % status)
    return parse_metrics(body.decode())


def udp_drops(local_port):
    """The drops column of /proc/net/udp for the socket bound to 127.0.0.1:port."""
    wanted = "0100007F:%04X" % local_port
    with open("/proc/net/udp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == wanted:
                return int(fields[-1])
    raise Failure("no socket %s in /proc/net/udp" % wanted)


def case_metrics(args):
    metrics_port = free_port()
    relay, port = start_relay(args.relay, "--test-pattern", "ramp", "--fps", "60",
                              "--metrics", "127.0.0.1:%d" % metrics_port)
    viewer = None
    silent = None
    try:
        first = scrape(metrics_port)
        for name, labels, value in (("velunor_relay_slots", (), 8),
                                    ("velunor_relay_viewers_registered", (), 0),
                                    ("velunor_relay_camera_state", (("state", "ok"),), 1),
                                    ("velunor_relay_camera_state", (("state", "lost"),), 0),
                                    ("velunor_relay_camera_state", (("state", "waiting"),), 0),
                                    ("velunor_relay_datagrams_sent_total", (), 0)):
            check(first.get((name, labels)) == value, "%s%r is %r, not %r"
                  % (name, labels, first.get((name, labels)), value))
        # The probe that saw the relay listen took a slot and left.
        check(first[("velunor_relay_viewers_joined_total", ())] >= 1, "no join counted")

        # A relay held still for 100 ms: its next tick is late, and counted.
        late = first[("velunor_relay_ticks_late_total", ())]
        relay.process.send_signal(signal.SIGSTOP)
        time.sleep(0.1)
        relay.process.send_signal(signal.SIGCONT)
        deadline = time.monotonic() + 10
        while scrape(metrics_port)[("velunor_relay_ticks_late_total", ())] <= late:
            check(time.monotonic() < deadline, "a tick 100 ms late was not counted late")
            time.sleep(0.01)

        # One viewer: every datagram the relay counts is received or
        # dropped at the viewer's socket (the system counts those).
        viewer = Viewer(port)
        viewer_port = viewer.udp.getsockname()[1]
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            viewer.drain()
            time.sleep(0.002)
        during = scrape(metrics_port)
        check(during[("velunor_relay_slots_taken", ())] == 1 and
              during[("velunor_relay_viewers_registered", ())] == 1,
              "a viewer streaming: slots %r, registered %r"
              % (during[("velunor_relay_slots_taken", ())],
                 during[("velunor_relay_viewers_registered", ())]))
        # A client that sends nothing holds the listener; the ticks go on.
        silent = socket.create_connection(("127.0.0.1", metrics_port), timeout=10)
        before = len(viewer.frames)
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline:
            viewer.drain()
            time.sleep(0.002)
        got = len(viewer.frames) - before
        # A tick that waited for the listener would send nothing for the 2 s
        # the client is given; any steady flow shows it does not.
        check(got >= 10, "%d datagrams in 1 s while a metrics client sends nothing" % got)
        viewer.tcp.close()
        # Once the slot is free no more datagrams go to the viewer.
        deadline = time.monotonic() + 10
        while True:
            after = scrape(metrics_port)
            if after[("velunor_relay_viewers_registered", ())] == 0:
                break
            check(time.monotonic() < deadline, "the viewer's slot was not freed")
            viewer.drain()
        # Every datagram sent before the slot was freed is in the socket or dropped.
        viewer.drain()
        sent = after[("velunor_relay_datagrams_sent_total", ())]
        received = len(viewer.frames)
        dropped = udp_drops(viewer_port)
        print("relay metrics: %d datagrams sent, %d received, %d dropped at the viewer"
              % (sent, received, dropped))
        check(received >= 20, "the viewer received only %d datagrams" % received)
        check(sent == received + dropped, "the relay counted %d datagrams; the viewer received "
              "%d and its socket dropped %d" % (sent, received, dropped))
        check(after[("velunor_relay_datagram_send_failures_total", ())] == 0, "send failures")
        check(after[("velunor_relay_ticks_total", ())] > first[("velunor_relay_ticks_total", ())],
              "the ticks did not advance")

        # The silent client was answered (408) or closed within the bound.
        silent.settimeout(5)
        start = time.monotonic()
        try:
            ended = silent.recv(4096)
        except OSError:
            ended = b""
        check(time.monotonic() - start < 5, "a silent metrics client was kept over 5 s")
        check(ended == b"" or ended.startswith(b"HTTP/1.0 408"),
              "a silent metrics client got %r" % ended[:40])
        silent.close()
        silent = None

        for request, expected in ((b"GET / HTTP/1.0\r\n\r\n", 404),
                                  (b"GET /metricsx HTTP/1.0\r\n\r\n", 404),
                                  (b"POST /metrics HTTP/1.0\r\n\r\n", 404),
                                  (b"GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200),
                                  (b"hello\r\n\r\n", 400),
                                  (b"GET /metrics HTTP/1.0\r\nX: " + b"a" * 5000 + b"\r\n\r\n",
                                   431)):
            status, _ = http_get(metrics_port, request)
            check(status == expected, "%r...: status %s, not %d" % (request[:20], status, expected))

        # A stop while a client holds the listener is not held up by it.
        silent = socket.create_connection(("127.0.0.1", metrics_port), timeout=10)
        silent.sendall(b"GET /met")
        time.sleep(0.1)
        status, took = relay.stop(signal.SIGTERM, args.stop_limit)
        check(status == 0, "status %d" % status)
        check(took <= args.stop_limit, "a stop with a metrics client took %.3f s" % took)
        check_documented(relay.stderr())
    finally:
        if silent:
            silent.close()
        if viewer:
            viewer.close()
        relay.kill()


def case_quiet(args):
    relay, port = start_relay(args.relay, "--quiet", "--test-pattern", "bars")
    try:
        viewer = Viewer(port)
        viewer.close()
        time.sleep(0.2)
        status, _ = relay.stop(signal.SIGTERM, args.stop_limit)
        check(status == 0, "status %d" % status)
        check(relay.stderr() == "", "--quiet wrote %r" % relay.stderr())
    finally:
        relay.kill()


def case_libraries(args):
    # What ldd does, by the program's own loader, so that it holds for a
    # program of another architecture under emulation too.
    done = subprocess.run([args.relay], env=dict(os.environ, LD_TRACE_LOADED_OBJECTS="1"),
                          capture_output=True, text=True, check=True)
    linked = [line.split()[0] for line in done.stdout.splitlines() if GUI_LIBRARIES.search(line)]
    check(not linked, "velunor-relay links GUI libraries: %r" % linked)
    check("libQt6Core" in done.stdout, "velunor-relay does not link QtCore: %r" % done.stdout)


def unused_display():
    """A display number with no X server behind it."""
    for number in range(170, 400):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number) and \
                not os.path.exists("/tmp/.X%d-lock" % number):
            return ":%d" % number
    raise Failure("no unused display number")


def case_no_display(args):
    display = unused_display()
    for program in (args.velunor, args.demo):
        name = os.path.basename(program)
        for env_display, reason in ((None, "DISPLAY is not set"),
                                    (display, "cannot connect to the display %s" % display)):
            env = headless_env()
            if env_display:
                env["DISPLAY"] = env_display
            status, out, err = run_to_end([program], env=env)
            expected = ("velunor: cannot open a display (%s); velunor-relay runs without one\n"
                        % reason)
            check(status == 1, "%s, %s: status %d (%r)" % (name, reason, status, err))
            check(err == expected, "%s, %s: stderr %r, expected %r" % (name, reason, err, expected))
            check(out == "", "%s wrote to stdout" % name)


SKIPPED = 77


def scene_rows(rows):
    """The test camera's scene as the relay packs it (pixel (m, k) is scene
    point (32 + 2m, 2k)), RGB, for the packed rows [0, rows): above the band
    that carries the frame number."""
    out = bytearray()
    for k in range(rows):
        v = 2 * k
        for m in range(PACKED_W):
            u = 32 + 2 * m
            r, g = min(255, u * 255 // 319), min(255, v * 255 // 239)
            out += bytes((r, g, 255 - (r + g) // 2))
    return bytes(out)


def band_number(frame):
    """The frame number the band carries (packed row 116, blocks of 16)."""
    row = frame[384 * 116: 384 * 117]
    return sum(1 << (7 - b) for b in range(8) if row[3 * (16 * b + 8)] > 128)


def require_fakecam(args):
    """Ends the case with status 77 (skipped) where the test camera cannot run."""
    if not args.fakecam:
        raise Failure("no --fakecam")
    done = subprocess.run([args.fakecam, "--check"], capture_output=True, text=True)
    if done.returncode != 0:
        print("relay %s: skipped: %s" % (args.case, (done.stdout + done.stderr).strip()))
        sys.exit(SKIPPED)


TEST_CARD = "Velunor Test RGB Camera"


def wait_camera_state(metrics_port, state, limit=5):
    """Until the metrics say the camera is in `state` (the graph's event
    comes a moment after the camera's line)."""
    deadline = time.monotonic() + time_limits.limit(limit)
    while True:
        got = scrape(metrics_port)
        states = {dict(labels)["state"]: value for (name, labels), value in got.items()
                  if name == "velunor_relay_camera_state"}
        check(sorted(states) == ["lost", "ok", "waiting"] and sum(states.values()) == 1,
              "camera states %r" % states)
        if states[state] == 1:
            return
        check(time.monotonic() < deadline, "the camera's state is not %s: %r" % (state, states))
        time.sleep(0.05)


def case_camera(args):
    require_fakecam(args)
    card = TEST_CARD
    metrics_port = free_port()
    relay, port = start_relay(args.relay, "--device", "/dev/video0",
                              "--metrics", "127.0.0.1:%d" % metrics_port,
                              wrapper=(args.fakecam, "--plug", "rgb:0", "--commands", "--"))
    viewers = []
    rows = 112
    expected = scene_rows(rows)
    try:
        # The line comes once every start step is done (the port listens
        # before the camera starts).
        relay.wait_line("velunor: relaying %s on port %d" % (card, port))
        viewers = [Viewer(port) for _ in range(2)]

        def pictures(limit, wanted):
            """Pictures every viewer got within `limit` s (until each has `wanted`)."""
            for v in viewers:
                v.frames = []
            deadline = time.monotonic() + time_limits.limit(limit)
            while time.monotonic() < deadline and any(
                    len({band_number(f) for f in v.frames if any(f[:384])}) < wanted
                    for v in viewers):
                for v in viewers:
                    v.drain()
                time.sleep(0.005)
            return [[f for f in v.frames if any(f[:384])] for v in viewers]

        for got in pictures(10, 3):
            check(len({band_number(f) for f in got}) >= 3,
                  "a viewer got %d distinct pictures" % len({band_number(f) for f in got}))
            for frame in got:
                check(frame[:384 * rows] == expected, "a frame is not the test camera's scene")

        check(relay.command("unplug 0") == "ok", "the test camera refused to unplug")
        relay.wait_line("velunor: camera lost: %s" % card)
        wait_camera_state(metrics_port, "lost")
        time.sleep(0.5)
        check(relay.process.poll() is None, "the relay ended when the camera was lost")
        for v in viewers:
            check(not v.connection_ended(0.05), "slot %d's connection ended" % v.slot)

        check(relay.command("plug rgb 0") == "ok", "the test camera refused to plug")
        relay.wait_line("velunor: camera back: %s" % card, limit=15)
        wait_camera_state(metrics_port, "ok")
        for got in pictures(10, 3):
            check(len({band_number(f) for f in got}) >= 3, "no fresh pictures after the camera came back")
            for frame in got:
                check(frame[:384 * rows] == expected, "a frame after the return is not the scene")

        status, took = relay.stop(signal.SIGTERM, args.stop_limit)
        print("relay: SIGTERM with the test camera: ended in %.3f s" % took)
        check(status == 0, "the relay ended with status %d" % status)
        # The relay and the test camera around it (which ends once its file
        # system has gone), within the bound whatever the camera was asked.
        check(took <= args.stop_limit,
              "the relay under the test camera took %.3f s to end (limit %.1f s)" % (took, args.stop_limit))
        errors = relay.stderr()
        check_documented(errors)
        for line in ("velunor: camera lost: %s" % card, "velunor: camera back: %s" % card):
            check(errors.count(line + "\n") == 1, "%r %d times: %r" % (line, errors.count(line), errors))
    finally:
        for v in viewers:
            v.close()
        relay.kill()

    # --quiet: the camera's lines are left out too.
    relay, port = start_relay(args.relay, "--quiet",
                              wrapper=(args.fakecam, "--plug", "rgb:0", "--commands", "--"))
    try:
        # Started once pictures flow (the port listens before the camera runs).
        viewer = Viewer(port)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(any(f[:384]) for f in viewer.frames):
            viewer.drain()
            time.sleep(0.005)
        viewer.close()
        check(relay.process.poll() is None, "--quiet: the relay ended: %r" % relay.stderr())
        check(relay.command("unplug 0") == "ok", "the test camera refused to unplug")
        time.sleep(1)
        check(relay.command("plug rgb 0") == "ok", "the test camera refused to plug")
        time.sleep(2)
        status, _ = relay.stop(signal.SIGTERM, args.stop_limit)
        check(status == 0, "--quiet: status %d" % status)
        check(relay.stderr() == "", "--quiet wrote %r" % relay.stderr())
    finally:
        relay.kill()


def case_camera_later(args):
    require_fakecam(args)
    card = TEST_CARD
    rows = 112
    expected = scene_rows(rows)
    # No camera at all; then another camera than the one --device names.
    for plugged, options, plug in (((), (), "plug rgb 0"),
                                   (("--plug", "rgb:0"), ("--device", "/dev/video1"),
                                    "plug rgb 1")):
        metrics_port = free_port()
        relay, port = start_relay(args.relay, *options, "--metrics", "127.0.0.1:%d" % metrics_port,
                                  wrapper=(args.fakecam,) + plugged + ("--commands", "--"))
        viewer = None
        try:
            relay.wait_line(WAITING)
            wait_camera_state(metrics_port, "waiting")
            viewer = Viewer(port)
            black_frames(viewer, 30)
            time.sleep(1.2)
            check(relay.command(plug) == "ok", "the test camera refused to %s" % plug)
            relay.wait_line("velunor: relaying %s on port %d" % (card, port), limit=15)
            wait_camera_state(metrics_port, "ok")
            viewer.frames = []
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and \
                    len({band_number(f) for f in viewer.frames if any(f[:384])}) < 3:
                viewer.drain()
                time.sleep(0.005)
            pictures = [f for f in viewer.frames if any(f[:384])]
            check(len({band_number(f) for f in pictures}) >= 3,
                  "%r: no pictures once the camera came" % (options,))
            for frame in pictures:
                check(frame[:384 * rows] == expected, "a frame is not the test camera's scene")
            status, _ = relay.stop(signal.SIGTERM, args.stop_limit)
            check(status == 0, "status %d" % status)
            errors = relay.stderr()
            check_documented(errors)
            check(errors.count(WAITING + "\n") == 1, "waiting lines: %r" % errors)
        finally:
            if viewer:
                viewer.close()
            relay.kill()


CASES = {
    "camera": case_camera,
    "camera_later": case_camera_later,
    "waiting": case_waiting,
    "metrics": case_metrics,
    "stream": case_stream,
    "signals": case_signals,
    "options": case_options,
    "start_failure": case_start_failure,
    "quiet": case_quiet,
    "libraries": case_libraries,
    "no_display": case_no_display,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--relay")
    parser.add_argument("--velunor")
    parser.add_argument("--demo")
    parser.add_argument("--fakecam")
    parser.add_argument("--version", default="")
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    parser.add_argument("--stop-limit", type=float, default=1.0,
                        help="seconds a stop request may take (more under sanitizers)")
    args = parser.parse_args()
    args.stop_limit = time_limits.limit(args.stop_limit)
    try:
        CASES[args.case](args)
    except Skipped as skipped:
        print("relay %s: skipped: %s" % (args.case, skipped))
        return SKIPPED
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        print("relay %s: FAILED: %s" % (args.case, failure), file=sys.stderr)
        return 1
    print("relay %s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
