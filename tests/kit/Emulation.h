#pragma once
// Whether the suite runs under user-mode emulation: the emulator's name
// (scripts/cross arm64 --test and CI's arm64 step set VELUNOR_TEST_EMULATOR
// to qemu-aarch64), empty natively. The few cases that mean nothing there
// skip and say why: an address-space limit (the emulator reserves the
// guest's address space in the same process, so every limit of theirs stops
// the emulator itself, not the program), a pseudo-terminal (openpty
// fails under qemu-aarch64 7.2) and the test camera's launcher run as
// nobody or in a chroot (the emulator's loader is out of its reach there). The Python tests read the same variable
// (tests/support/time_limits.py).

#include <cstdlib>
#include <string>

namespace testkit {

inline std::string Emulator() {
    const char* name = std::getenv("VELUNOR_TEST_EMULATOR");
    return name == nullptr ? std::string() : std::string(name);
}

}  // namespace testkit
