// What a connection leaves behind once it is gone: every socket adds
// descriptor watches to the event engine and removes them when it closes, so
// a relay that takes thousands of viewers over its life must give back what
// each watch took, not just the descriptor.

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>

#include "platform/win/EventEngine.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/Sanitizers.h"

namespace velunor::faults {
namespace {

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Leftovers, WatchesThatComeAndGoGiveBackTheirMemory) {
    // The sanitizers hold freed memory back on purpose (quarantine), so
    // resident memory says nothing about leftovers there.
    if (kUnderSanitizer) {
        GTEST_SKIP() << "resident memory is not telling under a sanitizer";
    }
    win::EventEngine* engine = win::Engine();
    ASSERT_NE(engine, nullptr);
    Fd fd(::eventfd(0, EFD_CLOEXEC));
    ASSERT_TRUE(fd.valid());

    // As sockets do: a watch added, the loop turning, the watch removed.
    auto churn = [&](int watches) {
        for (int i = 0; i < watches; ++i) {
            const auto id = engine->AddWatch(fd.get(), win::EventEngine::Watch::Read, [] {});
            engine->RemoveWatch(id);
            if (i % 4 == 0) {
                engine->Process(std::chrono::steady_clock::now());
            }
        }
        engine->Process(std::chrono::steady_clock::now());
    };
    churn(5000);  // the allocator's own warm-up
    const long before = ResidentKiB();
    churn(40000);
    const long grown = ResidentKiB() - before;
    // Some 600 bytes a watch were kept before the engine flushed its
    // deferred deletions: 24 MB here. What is left now is allocator noise.
    EXPECT_LT(grown, 4096) << "KiB kept by 40000 watches that are gone";
}

}  // namespace
}  // namespace velunor::faults
