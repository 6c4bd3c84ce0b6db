#pragma once
// How long a test waits for what it expects, for the way the suite runs.
//
// A time limit here is the longest a test waits before it calls a wait
// failed (a picture, a connection, a line, an exit), never a period the
// program keeps (the 6 ms tick) nor a time a test measures: those stay as
// they are. Natively the limits are as written. Under user-mode emulation
// (scripts/cross arm64 --test, CI's arm64 step) every instruction costs
// several times more, and VELUNOR_TEST_TIME_SCALE (a whole number of at
// least 1; scripts/cross sets the factor measured there) multiplies every
// limit. The kit's own waits apply it: RelayHost::PumpUntil, WaitReadable
// and WaitWritable, and so whatever waits through them
// (TcpViewer::WaitConnected, LoopbackViewer::Receive).
// The Python tests read the same variable (tests/support/time_limits.py),
// and CMake multiplies ctest's per-test limits by it when it configures
// (velunor_test_timeout in cmake/Velunor.cmake). This is the one place the
// C++ tests take it from.

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace testkit {

// The factor, read once: 1 when VELUNOR_TEST_TIME_SCALE is unset, not a
// number or below 1.
inline double TimeScale() {
    static const double scale = [] {
        const char* text = std::getenv("VELUNOR_TEST_TIME_SCALE");
        if (text == nullptr) {
            return 1.0;
        }
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return end != text && *end == '\0' && value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

// `limit` times the factor.
template <class Rep, class Period>
std::chrono::milliseconds Limit(std::chrono::duration<Rep, Period> limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(limit);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms.count() * TimeScale()));
}

}  // namespace testkit
