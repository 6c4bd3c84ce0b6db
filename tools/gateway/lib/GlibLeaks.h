#pragma once
// What a sanitized build's leak check is told about the allocations GLib
// keeps for the life of the process by design: the strings it interns
// (GStreamer's type and element names, made once by gst_init) and the
// tables its library constructor makes. GLib is built without frame
// pointers, so the allocations' whole stacks are walked the slow way to see
// whose they are (kGlibAsanOptions). For a program's own
// __lsan_default_suppressions and __asan_default_options, which only a
// sanitized build looks for, and which must be in the program itself.

namespace gateway {

inline constexpr const char* kGlibLeakSuppressions =
    "leak:g_intern_string\nleak:g_intern_static_string\nleak:_dl_init\n";
inline constexpr const char* kGlibAsanOptions = "fast_unwind_on_malloc=0";

}  // namespace gateway
