#include "tools/gateway/app/QuarkBlocks.h"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#ifdef VELUNOR_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

// The sanitizers' allocation hooks (their allocator interface, which GCC
// ships no header for).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace gateway {
namespace {

// GLib's quark array grows by this many entries.
constexpr std::size_t kQuarkStep = 2048;
constexpr std::size_t kEntryBytes = sizeof(const char*);

}  // namespace

bool HoldsTheQuarkEntries(const void* block, std::size_t bytes) {
    const std::size_t entries = bytes / kEntryBytes;
    if (bytes % (kQuarkStep * kEntryBytes) != 0 || entries == 0) {
        return false;
    }
    const auto* const* strings = static_cast<const char* const*>(block);
    if (strings[0] != nullptr || g_quark_to_string(1) == nullptr) {
        return false;  // quark 0 is no string
    }
    // An old array is full; the array in use holds the quarks made so far,
    // and zeros after them.
    for (std::size_t i = 1; i < entries; ++i) {
        const char* const quark = g_quark_to_string(static_cast<GQuark>(i));
        if (quark == nullptr) {
            return i > 1 && strings[i] == nullptr;
        }
        if (strings[i] != quark) {
            return false;
        }
    }
    return true;
}

#ifdef VELUNOR_ASAN

namespace {

// The arrays GLib may have made, kept complemented so that the leak check
// does not take these words for references to them.
constexpr int kSlots = 64;
std::atomic<std::uintptr_t> g_seen[kSlots];
std::atomic<std::size_t> g_seenBytes[kSlots];

// Whether an allocation of `bytes` is GLib making its quark array now: its
// first at its constructor (no quark made yet), or a larger one when the
// one in use has just filled (n - 2048 quarks made, n its entries).
bool IsQuarkArrayBeingMade(std::size_t bytes) {
    if (bytes % (kQuarkStep * kEntryBytes) != 0) {
        return false;
    }
    const std::size_t entries = bytes / kEntryBytes;
    if (entries == kQuarkStep) {
        return g_quark_to_string(1) == nullptr;
    }
    const auto made = static_cast<GQuark>(entries - kQuarkStep);
    return g_quark_to_string(made - 1) != nullptr && g_quark_to_string(made) == nullptr;
}

void OnAllocation(const volatile void* block, std::size_t bytes) {
    if (block == nullptr || !IsQuarkArrayBeingMade(bytes)) {
        return;
    }
    for (int i = 0; i < kSlots; ++i) {
        std::uintptr_t empty = 0;
        if (g_seen[i].compare_exchange_strong(empty, ~reinterpret_cast<std::uintptr_t>(block))) {
            g_seenBytes[i] = bytes;
            return;
        }
    }
    // More than there are slots: the rest are reported, not hidden.
}

void OnRelease(const volatile void*) {}

void InstallHooks(int, char**, char**) {
    __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnRelease);
}

// Run before any library's constructor, so that GLib's first array is seen.
__attribute__((section(".preinit_array"), used)) void (*const kInstallHooks)(int, char**,
                                                                             char**) = InstallHooks;

// The leak check runs from an exit handler that the sanitizer registered
// before any constructor of this program; one registered now runs first.
const bool kAtExit = [] {
    std::atexit([] { IgnoreOldQuarkArrays(); });
    return true;
}();

}  // namespace

int IgnoreOldQuarkArrays() {
    int ignored = 0;
    for (int i = 0; i < kSlots; ++i) {
        const std::uintptr_t seen = g_seen[i];
        if (seen == 0) {
            continue;
        }
        void* const block = reinterpret_cast<void*>(~seen);
        const std::size_t bytes = g_seenBytes[i];
        // Freed since (poisoned), or no longer quark entries: not GLib's array.
        if (__asan_region_is_poisoned(block, bytes) == nullptr &&
            HoldsTheQuarkEntries(block, bytes)) {
            __lsan_ignore_object(block);
            ++ignored;
        }
    }
    return ignored;
}

#else

int IgnoreOldQuarkArrays() {
    return 0;
}

#endif

}  // namespace gateway
