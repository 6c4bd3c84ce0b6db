/*
 * Keeps the switch in a relaxed atomic flag, which orders no other memory between threads.
 */
#include "platform/win/EventLines.h"

#include <atomic>

namespace win {

namespace {
std::atomic<bool> g_quiet{false};
}

void SetEventLinesQuiet(bool quiet) {
    g_quiet.store(quiet, std::memory_order_relaxed);
}

bool EventLinesQuiet() {
    return g_quiet.load(std::memory_order_relaxed);
}

}  // namespace win
