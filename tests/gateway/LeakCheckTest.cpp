// The leak check of an ASan build with GLib in the process: GLib's old quark
// arrays, left unreferenced by design, are left out of it (QuarkBlocks.h),
// and a leak of ours is still reported, one through GLib's allocator and of
// a quark array's size included.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tools/gateway/app/QuarkBlocks.h"

#ifdef VELUNOR_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace gatewaytest {
namespace {

using gateway::HoldsTheQuarkEntries;
using gateway::IgnoreOldQuarkArrays;

#ifdef VELUNOR_ASAN

// A leak of the test's own, kept only complemented so that no word of the
// process refers to it while the check runs; freed by its `free`.
struct Leak {
    const char* what;
    std::uintptr_t (*make)();
    void (*free)(std::uintptr_t);
};

__attribute__((noinline)) std::uintptr_t LeakNew() {
    auto* block = new std::uint8_t[4096];
    std::memset(block, 0x5A, 4096);
    return ~reinterpret_cast<std::uintptr_t>(block);
}

// A quark array's size, from GLib's allocator, with strings in it.
__attribute__((noinline)) std::uintptr_t LeakThroughGlib() {
    auto* block = static_cast<const char**>(g_malloc(2 * 2048 * sizeof(const char*)));
    for (std::size_t i = 0; i < 2 * 2048; ++i) {
        block[i] = g_quark_to_string(1);
    }
    return ~reinterpret_cast<std::uintptr_t>(block);
}

const Leak kLeaks[] = {
    {"new[]", LeakNew, [](std::uintptr_t p) { delete[] reinterpret_cast<std::uint8_t*>(~p); }},
    {"g_malloc of a quark array's size", LeakThroughGlib,
     [](std::uintptr_t p) { g_free(reinterpret_cast<void*>(~p)); }},
};

TEST(LeakCheck, LeavesOutGlibsOldQuarkArraysAndReportsOurs) {
    // Enough quarks for the array to grow twice: GLib's first array (made
    // by its constructor) and its second are left unreferenced.
    for (int i = 0; i < 5000; ++i) {
        g_quark_from_string(("velunor-leak-check-" + std::to_string(i)).c_str());
    }
    EXPECT_GE(IgnoreOldQuarkArrays(), 2) << "GLib's first two arrays were seen and left out";
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "nothing of ours leaked yet";

    // The leaks reported below are the test's, on purpose.
    for (const Leak& leak : kLeaks) {
        const std::uintptr_t block = leak.make();
        IgnoreOldQuarkArrays();
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 1) << leak.what << " is reported";
        leak.free(block);
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << leak.what << ", freed";
    }
    const std::uintptr_t block = LeakThroughGlib();
    EXPECT_FALSE(
        HoldsTheQuarkEntries(reinterpret_cast<void*>(~block), 2 * 2048 * sizeof(const char*)));
    g_free(reinterpret_cast<void*>(~block));
}

#endif

}  // namespace
}  // namespace gatewaytest
