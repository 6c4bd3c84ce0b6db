// The phase rule of the frame tick, on made-up schedules: a camera's
// pictures against 6 ms ticks, in simulated time, and single feeds for the
// cases that must not move the ticks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "output/TickPhase.h"

namespace {

using namespace std::chrono_literals;
using velunor::CTickPhase;
using Nanos = std::chrono::nanoseconds;

constexpr Nanos kTick = 6ms;
constexpr Nanos kCameraPeriod = Nanos(33'333'333);  // 30 a second
constexpr Nanos kMeanOffset = Nanos(2'666'667);     // the mean of the nine offsets' k * 0.667 ms
constexpr Nanos kEpoch = 1000s;                     // the simulated clock's start

// A camera that delivers its n-th picture at first + n * period, plus a
// jitter in [0, jitter) from a fixed sequence.
struct Camera {
    Nanos first;
    Nanos period = kCameraPeriod;
    Nanos jitter = 0ns;

    Nanos Arrival(std::int64_t n) const {
        Nanos at = kEpoch + first + n * period;
        if (jitter > 0ns) {
            std::uint64_t x = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull;
            x ^= x >> 29;
            at += Nanos(static_cast<std::int64_t>(x % static_cast<std::uint64_t>(jitter.count())));
        }
        return at;
    }
};

struct Outcome {
    std::vector<Nanos> shifts;        // every shift asked for
    std::vector<Nanos> shiftTimes;    // and when (since the start)
    std::vector<Nanos> settledWaits;  // the waits of the pictures after `settle`
};

// Ticks every 6 ms from the start, each taking the newest picture that has
// arrived if it is new, feeding the rule and moving the schedule as it asks.
Outcome Simulate(const Camera& camera, Nanos duration, Nanos settle) {
    CTickPhase phase(kTick);
    Outcome out;
    std::int64_t taken = -1;
    for (Nanos due = kEpoch; due < kEpoch + duration;) {
        std::int64_t newest = taken;
        while (camera.Arrival(newest + 1) <= due) {
            ++newest;
        }
        Nanos next = due + kTick;
        if (newest != taken) {
            taken = newest;
            const Nanos arrival = camera.Arrival(newest);
            if (due - kEpoch >= settle) {
                out.settledWaits.push_back(due - arrival);
            }
            const Nanos shift = phase.Feed(due, arrival, static_cast<std::uint64_t>(newest) + 1);
            if (shift > 0ns) {
                out.shifts.push_back(shift);
                out.shiftTimes.push_back(due - kEpoch);
                next -= shift;
            }
        }
        due = next;
    }
    return out;
}

Nanos Smallest(const std::vector<Nanos>& waits) {
    Nanos smallest = Nanos::max();
    for (Nanos w : waits) {
        smallest = std::min(smallest, w);
    }
    return smallest;
}

Nanos Mean(const std::vector<Nanos>& waits) {
    Nanos sum = 0ns;
    for (Nanos w : waits) {
        sum += w;
    }
    return waits.empty() ? 0ns : sum / static_cast<std::int64_t>(waits.size());
}

struct ScheduleCase {
    std::string name;
    Camera camera;
    Nanos allowance;  // what the camera's jitter or drift may add to the smallest wait
    bool stays;       // no shift at all once settled
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class TickPhaseSchedules : public ::testing::TestWithParam<ScheduleCase> {};

constexpr Nanos kSettle = 3s;
constexpr Nanos kDuration = 30s;

TEST_P(TickPhaseSchedules, TheSmallestWaitComesDownToTheMarginAndStays) {
    const ScheduleCase& c = GetParam();
    const Outcome out = Simulate(c.camera, kDuration, kSettle);
    const Nanos limit = CTickPhase::kMargin + CTickPhase::kHysteresis + c.allowance;

    for (Nanos shift : out.shifts) {
        EXPECT_GT(shift, 0ns);
        EXPECT_LT(shift, kTick) << "never a period or more";
    }
    ASSERT_FALSE(out.settledWaits.empty());
    // The waits are the nine offsets on top of the smallest: their mean is
    // the mean offset plus about the margin.
    EXPECT_LE(Mean(out.settledWaits), kMeanOffset + limit);
    if (c.stays) {
        for (Nanos at : out.shiftTimes) {
            EXPECT_LT(at, kSettle) << "a shift after the ticks had found their place";
        }
    }
}

std::vector<ScheduleCase> ScheduleCases() {
    std::vector<ScheduleCase> cases;
    // The camera's first picture at various points of the first tick period:
    // phases near every offset and across a whole tick.
    for (Nanos first : {0us, 100us, 260us, 400us, 660us, 2900us, 5990us}) {
        cases.push_back(
            {"locked_at_" + std::to_string(first.count()) + "us", Camera{first}, 0ns, true});
    }
    cases.push_back({"jittery", Camera{300us, kCameraPeriod, 100us}, 100us, false});
    cases.push_back({"jittery_near_a_tick", Camera{5950us, kCameraPeriod, 100us}, 100us, false});
    // 30 microseconds a second either way: the pictures move against the
    // ticks, and the rule follows them.
    cases.push_back({"drifting_early", Camera{200us, kCameraPeriod - 1000ns}, 100us, false});
    cases.push_back({"drifting_late", Camera{200us, kCameraPeriod + 1000ns}, 100us, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cameras, TickPhaseSchedules, ::testing::ValuesIn(ScheduleCases()),
                         [](const ::testing::TestParamInfo<ScheduleCase>& p) {
                             return p.param.name;
                         });

// A first picture 10 us after a tick gives the worst start, a smallest wait
// of 0.657 ms (5.99 ms less eight offset steps): one shift brings it to the
// margin.
TEST(TickPhase, ALockedCameraAtTheWorstPhaseIsMovedOnceByMostOfAnOffsetStep) {
    const Outcome out = Simulate(Camera{10us}, 10s, 2s);
    ASSERT_EQ(out.shifts.size(), 1u);
    EXPECT_NEAR(static_cast<double>(out.shifts[0].count()), 656'667.0 - 150'000.0, 1000.0);
    EXPECT_NEAR(static_cast<double>(Smallest(out.settledWaits).count()),
                static_cast<double>(CTickPhase::kMargin.count()), 1000.0);
}

// One feed a picture: the tick's time, the arrival, the number.
struct Feed {
    Nanos wait;
    std::uint64_t picture;
    Nanos arrival;
};

// Pictures 33.333 ms apart, numbered from 1, each waiting `wait`.
std::vector<Feed> Steady(std::size_t count, Nanos wait, std::uint64_t firstNumber = 1,
                         Nanos firstArrival = kEpoch) {
    std::vector<Feed> feeds;
    for (std::size_t i = 0; i < count; ++i) {
        feeds.push_back(
            {wait, firstNumber + i, firstArrival + static_cast<std::int64_t>(i) * kCameraPeriod});
    }
    return feeds;
}

std::vector<Feed> Join(std::vector<Feed> a, const std::vector<Feed>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FeedCase {
    std::string name;
    std::vector<Feed> feeds;
    std::size_t shiftAt;  // the index of the one feed that shifts; feeds.size(): none
    Nanos shift;
};

void PrintTo(const FeedCase& c, std::ostream* os) {
    *os << c.name;
}

class TickPhaseFeeds : public ::testing::TestWithParam<FeedCase> {};

TEST_P(TickPhaseFeeds, ShiftOnlyAfterAWholeWindowOfGoodPictures) {
    const FeedCase& c = GetParam();
    CTickPhase phase(kTick);
    for (std::size_t i = 0; i < c.feeds.size(); ++i) {
        const Feed& f = c.feeds[i];
        const Nanos shift = phase.Feed(f.arrival + f.wait, f.arrival, f.picture);
        EXPECT_EQ(shift, i == c.shiftAt ? c.shift : 0ns) << "feed " << i;
    }
}

std::vector<FeedCase> FeedCases() {
    constexpr std::size_t W = CTickPhase::kWindowPictures;
    constexpr Nanos wait = 2ms;
    constexpr Nanos shift = wait - CTickPhase::kMargin;
    const Nanos later = kEpoch + 60s;
    std::vector<FeedCase> cases;
    cases.push_back({"a_full_window", Steady(W, wait), W - 1, shift});
    cases.push_back(
        {"the_next_window_starts_after_a_shift", Steady(2 * W - 1, wait), W - 1, shift});
    cases.push_back({"within_margin_and_hysteresis",
                     Steady(2 * W, CTickPhase::kMargin + CTickPhase::kHysteresis), 2 * W, 0ns});
    cases.push_back(
        {"just_under_a_period", Steady(W, kTick - 1ns), W - 1, kTick - 1ns - CTickPhase::kMargin});
    // A stalled tick: a wait of a whole period starts the window anew.
    {
        std::vector<Feed> feeds = Steady(W + 25, wait);
        feeds[20].wait = kTick;
        cases.push_back({"a_stalled_tick", feeds, 20 + W, shift});
        feeds = Steady(W + 25, wait);
        feeds[20].wait = -kTick;
        cases.push_back({"an_arrival_a_period_after_the_tick", feeds, 20 + W, shift});
    }
    // A picture taken after its tick's point (the tick woke late): the ticks
    // are not early, whatever the others waited.
    {
        std::vector<Feed> feeds = Steady(W, wait);
        feeds[5].wait = -50us;
        cases.push_back({"one_arrival_just_after_the_tick_point", feeds, W, 0ns});
    }
    // A picture that no tick took: the numbers jump.
    cases.push_back({"a_gap_in_the_numbers",
                     Join(Steady(20, wait), Steady(W, wait, 22, kEpoch + 21 * kCameraPeriod)),
                     20 + W - 1, shift});
    // The camera lost and back a minute later, its numbers going on.
    cases.push_back(
        {"a_lost_camera", Join(Steady(20, wait), Steady(W, wait, 21, later)), 20 + W - 1, shift});
    // A store that numbers nothing cannot tell new pictures from old ones.
    {
        std::vector<Feed> feeds = Steady(W, wait);
        for (Feed& f : feeds) {
            f.picture = 0;
        }
        cases.push_back({"no_numbers", feeds, W, 0ns});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, TickPhaseFeeds, ::testing::ValuesIn(FeedCases()),
                         [](const ::testing::TestParamInfo<FeedCase>& p) { return p.param.name; });

TEST(TickPhase, RestartForgetsTheWindowSoFar) {
    CTickPhase phase(kTick);
    const std::vector<Feed> feeds = Steady(2 * CTickPhase::kWindowPictures, 2ms);
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        if (i == 10) {
            phase.Restart();
        }
        const Nanos shift =
            phase.Feed(feeds[i].arrival + feeds[i].wait, feeds[i].arrival, feeds[i].picture);
        EXPECT_EQ(shift > 0ns, i == 10 + CTickPhase::kWindowPictures - 1) << i;
    }
}

}  // namespace
