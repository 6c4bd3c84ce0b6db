#include "platform/win/EventEngine.h"

#include <atomic>

namespace win {

namespace {
std::atomic<EventEngine*> g_engine{nullptr};
}

void InstallEngine(EventEngine* engine) {
    g_engine.store(engine, std::memory_order_release);
}

EventEngine* Engine() {
    return g_engine.load(std::memory_order_acquire);
}

}  // namespace win
