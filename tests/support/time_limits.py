"""How long a test of the real programs waits for what it expects, for the
way the suite runs: the limits as written natively, multiplied by
VELUNOR_TEST_TIME_SCALE under user-mode emulation (scripts/cross sets the
factor measured there). A limit is the longest a test waits before it calls
a wait failed, never a period the program keeps or a time a test measures.
The C++ tests take the same variable from tests/kit/TimeLimits.h.

And whether the suite runs under user-mode emulation at all
(VELUNOR_TEST_EMULATOR, as tests/kit/Emulation.h reads it)."""

import os


def scale():
    """The factor: 1 when VELUNOR_TEST_TIME_SCALE is unset, not a number or below 1."""
    try:
        value = float(os.environ.get("VELUNOR_TEST_TIME_SCALE", "1"))
    except ValueError:
        return 1.0
    return value if value >= 1.0 else 1.0


def limit(seconds):
    """`seconds` times the factor."""
    return seconds * scale()


def emulator():
    """The emulator the programs run under (qemu-aarch64), or "" natively."""
    return os.environ.get("VELUNOR_TEST_EMULATOR", "")
