/*
 * Holds the process's engine in an atomic pointer; the release store and acquire load let another
 * thread see it fully built.
 */
#include "platform/win/EventEngine.h"

#include <atomic>

#include "platform/win/internal/MainThread.h"

namespace win {

namespace {
std::atomic<EventEngine*> g_engine{nullptr};
}

void InstallEngine(EventEngine* engine) {
    SetMainThread(engine != nullptr);
    g_engine.store(engine, std::memory_order_release);
}

EventEngine* Engine() {
    return g_engine.load(std::memory_order_acquire);
}

}  // namespace win
