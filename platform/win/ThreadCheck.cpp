/*
 * Keeps the main thread's id in one atomic that any thread may compare with its own. A default id
 * means that none is recorded, and then every caller passes the check.
 */
#include "platform/win/ThreadCheck.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win/internal/MainThread.h"

namespace win {

namespace {

std::atomic<std::thread::id> g_mainThread{};

}  // namespace

// Records the calling thread, so it has to run on the main thread itself.
void SetMainThread(bool installed) {
    g_mainThread.store(installed ? std::this_thread::get_id() : std::thread::id{},
                       std::memory_order_release);
}

bool IsMainThread() {
    const std::thread::id main = g_mainThread.load(std::memory_order_acquire);
    return main == std::thread::id{} || main == std::this_thread::get_id();
}

void MainThreadViolation(const char* call, const char* file, int line) {
    std::fprintf(stderr, "velunor: %s called off the main thread (%s:%d)\n", call, file, line);
    std::abort();
}

}  // namespace win
