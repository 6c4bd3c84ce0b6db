// Under a sanitizer only (see tools/gateway/CMakeLists.txt): the leak
// check's word about GLib's own lasting allocations, as the tests have it.
#include "tools/gateway/lib/GlibLeaks.h"

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_options();
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options() {
    return gateway::kGlibAsanOptions;
}

extern "C" const char* __lsan_default_suppressions() {
    return gateway::kGlibLeakSuppressions;
}

// The program's standard error holds its own lines only, sanitized or not.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
