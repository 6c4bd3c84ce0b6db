// The process runs out of descriptors while a viewer waits to be taken: the
// accept path waits instead of spinning, the current viewers keep streaming,
// and the waiting viewer is taken soon after descriptors are free again.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include "tests/faults/StreamedThroughout.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/StreamingViewers.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

// Lowers the soft descriptor limit for its scope and puts it back after.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

TEST(DescriptorExhaustion, AcceptWaitsCurrentViewersStreamAndTheNextIsTakenWhenFree) {
    RelayHost relay;
    ASSERT_TRUE(relay.Start(0));
    StreamingViewers streaming;
    ASSERT_EQ(streaming.Join(relay, 2), "");
    streaming.Start();
    relay.StartTicks();
    relay.PumpFor(30ms);

    // Room for a few dozen more descriptors, then take them all.
    std::vector<Fd> filler;
    TcpViewer waiting;
    std::uint64_t acceptsWhileExhausted = 0;
    double cpuWhileExhausted = 0;
    std::uint64_t owed = 0;
    std::chrono::steady_clock::duration takenAfter{};
    {
        DescriptorLimit limit(static_cast<rlim_t>(CountOpenDescriptors() + 64));
        ASSERT_TRUE(limit.ok());
        for (int i = 0; i < 256; ++i) {
            Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!fd.valid()) {
                break;
            }
            filler.push_back(std::move(fd));
        }
        ASSERT_FALSE(filler.empty());
        // One descriptor for the viewer's own end; none left for the relay's.
        filler.pop_back();
        ASSERT_TRUE(waiting.Open(relay.tcpPort()));

        const std::uint64_t acceptsBefore = relay.endpoint().accepts;
        const std::uint64_t ticksBefore = relay.ticks();
        streaming.OpenWindow(ticksBefore);
        const double cpuBefore = ThreadCpuSeconds();
        relay.PumpFor(1000ms);
        cpuWhileExhausted = ThreadCpuSeconds() - cpuBefore;
        acceptsWhileExhausted = relay.endpoint().accepts - acceptsBefore;
        owed = relay.ticks() - ticksBefore;
        ASSERT_TRUE(waiting.Poll());
        EXPECT_FALSE(waiting.HelloSlot()) << "taken without a descriptor to take it with";

        // Descriptors free again: the waiting viewer is taken within a second.
        filler.resize(filler.size() - 8);
        const auto freed = std::chrono::steady_clock::now();
        EXPECT_TRUE(relay.PumpUntil([&] { return waiting.Poll() && waiting.HelloSlot(); }, 1000ms));
        takenAfter = std::chrono::steady_clock::now() - freed;
        filler.clear();
    }
    relay.StopTicks();
    streaming.Stop();

    // The layer pauses about 100 ms between accept attempts that fail for
    // want of descriptors: some ten a second. A spinning accept path makes
    // thousands and keeps the thread busy all the time.
    EXPECT_LE(acceptsWhileExhausted, 30u);
    EXPECT_LT(cpuWhileExhausted, 0.5) << "the relay's thread was busy while it waited";
    EXPECT_LT(takenAfter, 1000ms);
    ExpectStreamedThroughout(streaming, owed);
    EXPECT_EQ(relay.BusySlots(), 3);
    EXPECT_EQ(relay.CheckSlots(), "");
}

}  // namespace
}  // namespace velunor::faults
