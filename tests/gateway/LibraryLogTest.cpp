// The bound on the libraries' log lines: a burst, then one a second, the
// rest counted in a summary at most every 10 s; and each line's shape.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/gateway/lib/LibraryLog.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using gateway::LineLimiter;

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LibraryLog, AFloodGivesABurstThenOneASecondAndASummaryEveryTenSeconds) {
    LineLimiter limiter;
    const auto start = LineLimiter::Clock::time_point{} + 1h;
    std::string out;
    // 1,000 lines a second for 30 s.
    for (int ms = 0; ms < 30000; ++ms) {
        out += limiter.Offer("velunor-gateway: glib: warning\n",
                             start + std::chrono::milliseconds(ms));
    }
    out += limiter.Poll(start + 40s);
    const int summaries = [&] {
        int count = 0;
        for (auto at = out.find("library lines held back: "); at != std::string::npos;
             at = out.find("library lines held back: ", at + 1)) {
            ++count;
        }
        return count;
    }();
    // The burst, about one a second after it, and a summary at most every
    // 10 s (the first at once), the last from the poll.
    EXPECT_LE(Lines(out) - summaries, LineLimiter::kLineBurst + 31);
    EXPECT_GE(Lines(out) - summaries, LineLimiter::kLineBurst + 28);
    EXPECT_LE(summaries, 5);
    // Every line is either written or counted.
    std::uint64_t counted = 0;
    for (auto at = out.find("held back: "); at != std::string::npos;
         at = out.find("held back: ", at + 1)) {
        counted += std::stoull(out.substr(at + 11));
    }
    EXPECT_EQ(counted + static_cast<std::uint64_t>(Lines(out) - summaries), 30000U);
}

TEST(LibraryLog, ALineIsOneBoundedLineWithoutControlCharacters) {
    EXPECT_EQ(gateway::LibraryLine("GStreamer-RTSP", "bad\r\nfield\x1b[2J\n"),
              "velunor-gateway: GStreamer-RTSP: bad??field?[2J\n");
    const std::string line = gateway::LibraryLine("glib", std::string(5000, 'x'));
    EXPECT_LT(line.size(), 300U);
    EXPECT_EQ(Lines(line), 1);
    EXPECT_EQ(line.substr(line.size() - 4), "...\n");
}

}  // namespace
}  // namespace gatewaytest
