// Hostile peers on viewer connections, against the real endpoint while two
// honest viewers stream: connections that send bytes beginning FF FF as fast
// as they can (each read of them looks like a hello for the relay itself),
// a connection that sends 50 MB of random junk, and one that closes with
// its junk still buffered. The honest viewers keep their frames and get at
// most one extra datagram a second per attacking connection, the ticks go
// on, the relay's thread spends little CPU time per megabyte it drops, a
// closed connection's slot is free once the relay has read what it still
// held (within the ticks its read budget takes), and the thread is quiet again
// as soon as the attackers are gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "tests/faults/CalmTicks.h"
#include "tests/faults/StreamedThroughout.h"
#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/Sanitizers.h"
#include "tests/faults/kit/StreamingViewers.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

enum class Bytes { HelloShaped, Random };
enum class Ending {
    FloodFor2s,     // send for two seconds, then close
    ReadThenClose,  // send the whole budget, wait until it is read, close
    CloseAtOnce,    // send the whole budget and close with it still buffered
};

struct HostileCase {
    const char* name;
    int connections;
    Bytes bytes;
    std::size_t budget;  // bytes per connection; 0: no budget
    Ending ending;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t kMegabyte = 1u << 20;
constexpr std::size_t kChunk = 64 * 1024;

// Generous: the relay drops junk at several hundred megabytes per CPU
// second; reading it 8 bytes at a time costs some seconds per megabyte.
// The sanitizers make every call of the loop several times dearer.
const double kCpuSecondsPerMegabyte = kUnderSanitizer ? 0.5 : 0.05;

// Sends chunks of the case's bytes until the budget is spent or `stop`; a
// full buffer waits for room. Paced a little, so that the other threads
// keep a share of a small machine.
std::size_t Attack(TcpViewer& connection, const HostileCase& c, unsigned seed,
                   const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> chunk(kChunk, 0xFF);
    std::mt19937 random(seed);
    std::size_t sent = 0;
    std::size_t sinceRest = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stop && (c.budget == 0 || sent < c.budget) &&
           std::chrono::steady_clock::now() < deadline) {
        if (c.bytes == Bytes::Random) {
            for (auto& b : chunk) {
                b = static_cast<std::uint8_t>(random());
            }
        }
        const std::size_t want = c.budget == 0 ? kChunk : std::min(kChunk, c.budget - sent);
        const long n = connection.SendSome(std::span(chunk).first(want));
        if (n < 0) {
            break;  // the relay closed the connection: the test sees it below
        }
        if (n == 0) {
            WaitWritable(connection.fd(), 10ms);
            continue;
        }
        sent += static_cast<std::size_t>(n);
        sinceRest += static_cast<std::size_t>(n);
        if (sinceRest >= kMegabyte) {
            sinceRest = 0;
            std::this_thread::sleep_for(2ms);
        }
    }
    return sent;
}

// The largest value of a tcp_rmem or tcp_wmem line: "min default max".
std::uint64_t LargestBuffer(const char* path) {
    unsigned long min = 0;
    unsigned long initial = 0;
    unsigned long max = 0;
    if (std::FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%lu %lu %lu", &min, &initial, &max) != 3) {
            max = 0;
        }
        std::fclose(f);
    }
    return max > 0 ? max : 16 * kMegabyte;
}

// The ticks the relay's read budget takes to read all that a closed
// connection can still hold (its receive buffer and the peer's send
// buffer, each at most the kernel's largest), with a few ticks to spare.
std::uint64_t TicksToDrainAConnection() {
    const std::uint64_t buffered =
        LargestBuffer("/proc/sys/net/ipv4/tcp_rmem") + LargestBuffer("/proc/sys/net/ipv4/tcp_wmem");
    const std::uint64_t perTick = static_cast<std::uint64_t>(CNetEndpoint::READS_PER_TICK) *
                                  sizeof(CNetEndpoint::m_tcpBuffer);
    return buffered / perTick + 8;
}

class HostilePeers : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePeers, HonestViewersAndTicksCarryOnAndTheCostStaysLow) {
    const HostileCase& c = GetParam();
    RelayHost relay;
    ASSERT_TRUE(relay.Start(0));
    StreamingViewers streaming;
    ASSERT_EQ(streaming.Join(relay, 2), "");
    std::vector<TcpViewer> attackers(static_cast<std::size_t>(c.connections));
    for (auto& a : attackers) {
        ASSERT_TRUE(a.Open(relay.tcpPort()));
    }
    ASSERT_TRUE(relay.PumpUntil(
        [&] {
            return std::all_of(attackers.begin(), attackers.end(),
                               [](TcpViewer& a) { return a.Poll() && a.HelloSlot(); });
        },
        2s));
    const std::uint64_t calmTicks = StartAndCountCalmTicks(relay, streaming);

    std::atomic<bool> stop{false};
    std::vector<std::size_t> sent(attackers.size(), 0);
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    const double cpuBefore = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> othersBefore;
    for (int i = 0; i < streaming.size(); ++i) {
        othersBefore.push_back(streaming.others(i));
    }
    const std::uint64_t mark = relay.ticks();
    streaming.OpenWindow(mark);
    for (std::size_t i = 0; i < attackers.size(); ++i) {
        threads.emplace_back([&, i] {
            sent[i] = Attack(attackers[i], c, static_cast<unsigned>(i + 1), stop);
            ++done;
        });
    }

    if (c.ending == Ending::FloodFor2s) {
        relay.PumpFor(2s);
        stop = true;
    }
    EXPECT_TRUE(relay.PumpUntil([&] { return done == c.connections; }, 60s))
        << "the attack did not get its bytes through";
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    if (c.ending == Ending::ReadThenClose) {
        // All of it in the relay's buffer, then reads stop coming.
        EXPECT_TRUE(relay.PumpUntil([&] { return attackers[0].Unsent() == 0; }, 10s));
        std::uint64_t lastReads = ~0ull;
        for (int rounds = 0; rounds < 1000 && relay.endpoint().reads != lastReads; ++rounds) {
            lastReads = relay.endpoint().reads;
            relay.PumpFor(5ms);
        }
        EXPECT_EQ(relay.BusySlots(), 2 + c.connections) << "junk cost a connection its slot";
    }
    const std::uint64_t attackTicks = relay.ticks() - mark;
    const double attackSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Closed with whatever is still buffered: the relay reads what is left
    // within its read budget, and the slot is free once it is read. The
    // bound is in ticks, which make the budget, not in seconds: a loaded
    // machine makes fewer ticks a second.
    for (auto& a : attackers) {
        a.Close();
    }
    const auto closed = std::chrono::steady_clock::now();
    const std::uint64_t ticksAtClose = relay.ticks();
    const std::uint64_t drainTicks = TicksToDrainAConnection();
    EXPECT_TRUE(relay.PumpUntil(
        [&] { return relay.BusySlots() == 2 || relay.ticks() - ticksAtClose > drainTicks; }, 60s));
    EXPECT_EQ(relay.BusySlots(), 2)
        << "a closed connection kept its slot for more than " << drainTicks << " ticks";
    const double freedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closed)
            .count();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ThreadCpuSeconds() - cpuBefore;

    // Once the attackers are gone the thread only ticks. These 500 ms are
    // the calm after the attack, as StartAndCountCalmTicks gave the one
    // before it: the attack's ticks are held against both, so that a
    // machine whose load changes over the test's seconds (beside other
    // tests, the calm ticks of one half second differed from another's by
    // more than twice) is compared with itself around the attack.
    const double idleBefore = ThreadCpuSeconds();
    const std::uint64_t ticksBeforeCalmAfter = relay.ticks();
    relay.PumpFor(500ms);
    const double idleCpu = ThreadCpuSeconds() - idleBefore;
    const std::uint64_t calmTicksAfter = relay.ticks() - ticksBeforeCalmAfter;
    relay.StopTicks();
    streaming.Stop();

    std::size_t total = 0;
    for (std::size_t n : sent) {
        total += n;
    }
    const double megabytes = static_cast<double>(total) / static_cast<double>(kMegabyte);
    std::uint64_t extra = 0;
    for (int i = 0; i < streaming.size(); ++i) {
        extra = std::max(extra, streaming.others(i) - othersBefore[static_cast<std::size_t>(i)]);
    }
    std::printf(
        "%s: %.1f MB in %.2f s; relay thread %.3f CPU s (%.0f MB per CPU second); an honest "
        "viewer got %llu extra datagrams (%.1f a second); slot free %.1f ms after the close; "
        "idle after: %.0f %% of a core; ticks %llu in the attack, %llu and %llu per 500 ms calm "
        "before and after\n",
        c.name, megabytes, seconds, cpu, cpu > 0 ? megabytes / cpu : 0.0,
        static_cast<unsigned long long>(extra), static_cast<double>(extra) / seconds, freedMs,
        100.0 * idleCpu / 0.5, static_cast<unsigned long long>(attackTicks),
        static_cast<unsigned long long>(calmTicks),
        static_cast<unsigned long long>(calmTicksAfter));
    RecordProperty("megabytes", static_cast<int>(megabytes));
    RecordProperty("cpu_ms", static_cast<int>(cpu * 1000));
    RecordProperty("extra_datagrams", static_cast<int>(extra));

    if (c.budget > 0) {
        EXPECT_EQ(total, c.budget * attackers.size());
    }
    EXPECT_GT(megabytes, 1.0) << "the attack did not flow";
    // The first hello-shaped read of each connection is answered, then at
    // most one a second.
    EXPECT_LE(static_cast<double>(extra), c.connections * (seconds + 1.0))
        << "the relay multiplied the attackers' bytes";
    EXPECT_LE(cpu, kCpuSecondsPerMegabyte * megabytes + 0.5)
        << cpu << " CPU seconds for " << megabytes << " MB";
    if (!kUnderSanitizer) {
        EXPECT_LT(idleCpu, 0.25) << "the relay's thread stayed busy after the attack";
    }
    // A loop that serves the attackers before its timer starves the ticks.
    const double calmPerHalfSecond = 0.5 * static_cast<double>(calmTicks + calmTicksAfter);
    EXPECT_GE(static_cast<double>(attackTicks), 0.5 * calmPerHalfSecond * attackSeconds / 0.5)
        << attackTicks << " ticks in " << attackSeconds << " s of attack, " << calmTicks << " and "
        << calmTicksAfter << " in 500 ms without, before and after";
    ExpectStreamedThroughout(streaming, attackTicks);
    EXPECT_EQ(relay.RegisteredSlots(), 2);
    EXPECT_EQ(relay.CheckSlots(), "");
}

const HostileCase kCases[] = {
    {"HelloFloodOnSixConnections", 6, Bytes::HelloShaped, 0, Ending::FloodFor2s},
    {"FiftyMegabytesOfJunk", 1, Bytes::Random, 50 * kMegabyte, Ending::ReadThenClose},
    {"CloseAfterJunk", 1, Bytes::Random, 20 * kMegabyte, Ending::CloseAtOnce},
};

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostilePeers, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace velunor::faults
