// The gateway's one H.264 encoder on its own: no encoder without
// subscribers, each subscriber starting at a key frame (with its SPS and
// PPS, constrained baseline) without waiting for the encoder's next one,
// a still scene still making pictures, and a dropped subscription never
// called again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/gateway/lib/H264Feed.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using gateway::H264Feed;
using Unit = std::shared_ptr<const H264Feed::AccessUnit>;

// The NAL unit types in an Annex B access unit, and the SPS's profile and
// constraint bytes.
struct Nals {
    std::vector<int> types;
    int profile = -1;
    int constraints = -1;
};

Nals ReadNals(const std::vector<std::uint8_t>& bytes) {
    Nals out;
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            const int type = bytes[i + 3] & 0x1f;
            out.types.push_back(type);
            if (type == 7 && i + 5 < bytes.size()) {
                out.profile = bytes[i + 4];
                out.constraints = bytes[i + 5];
            }
            i += 3;
        }
    }
    return out;
}

bool Has(const Nals& nals, int type) {
    return std::find(nals.types.begin(), nals.types.end(), type) != nals.types.end();
}

// What one subscriber was given, on the encoder's output thread.
class Collector {
public:
    H264Feed::Sink Sink() {
        return [this](Unit unit) {
            std::lock_guard lock(m_mutex);
            if (m_closed) {
                ++m_afterClose;
            }
            m_units.push_back(std::move(unit));
            m_changed.notify_all();
        };
    }
    // Waits (bounded: a liveness limit for a loaded machine) for `count` units.
    bool WaitFor(std::size_t count, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_units.size() >= count; });
    }
    std::vector<Unit> units() {
        std::lock_guard lock(m_mutex);
        return m_units;
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    int afterClose() {
        std::lock_guard lock(m_mutex);
        return m_afterClose;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Unit> m_units;
    bool m_closed = false;
    int m_afterClose = 0;
};

std::shared_ptr<const gateway::Picture> RampPicture(int shift) {
    auto picture = std::make_shared<gateway::Picture>();
    for (int k = 0; k < 120; ++k) {
        for (int m = 0; m < 128; ++m) {
            picture->rgb[3 * (128 * k + m)] = static_cast<std::uint8_t>(32 + 2 * m + shift);
            picture->rgb[3 * (128 * k + m) + 1] = static_cast<std::uint8_t>(2 * k);
        }
    }
    return picture;
}

class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(H264Feed::CheckElements("cannot encode", error)) << error;
        ASSERT_TRUE(feed.Start(error)) << error;
    }
    // A camera at 30 a second on a thread of its own, while it lives.
    void StartCamera() {
        camera = std::thread([this] {
            for (int i = 0; running; ++i) {
                feed.OnPicture(RampPicture(i % 8));
                std::this_thread::sleep_for(33ms);
            }
        });
    }
    void TearDown() override {
        running = false;
        if (camera.joinable()) {
            camera.join();
        }
        feed.Stop();
    }

    H264Feed feed;
    std::atomic<bool> running{true};
    std::thread camera;
};

TEST_F(Feed, NoEncoderRunsWithoutSubscribersAndTheLastOneStopsIt) {
    StartCamera();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(feed.starts(), 0U);
    EXPECT_EQ(feed.encoded(), 0U) << "pictures were encoded for no one";
    {
        Collector first;
        auto subscription = feed.Subscribe(first.Sink());
        ASSERT_TRUE(subscription);
        ASSERT_TRUE(first.WaitFor(5));
        EXPECT_EQ(feed.starts(), 1U);
    }
    const auto encoded = feed.encoded();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(feed.encoded(), encoded) << "the encoder ran on after its last subscriber";
    EXPECT_EQ(feed.subscribers(), 0);
    // Subscribers again: a new encoder, whose first unit is a key frame.
    Collector again;
    auto subscription = feed.Subscribe(again.Sink());
    ASSERT_TRUE(again.WaitFor(1));
    EXPECT_EQ(feed.starts(), 2U);
    EXPECT_TRUE(again.units().front()->key);
}

TEST_F(Feed, EverySubscriberStartsAtAKeyFrameWithItsParametersInConstrainedBaseline) {
    StartCamera();
    Collector first;
    auto a = feed.Subscribe(first.Sink());
    // Past the first key frame, well before the encoder's own next one (a
    // second's pictures on).
    ASSERT_TRUE(first.WaitFor(5));
    Collector second;
    auto b = feed.Subscribe(second.Sink());
    ASSERT_TRUE(second.WaitFor(10));
    ASSERT_TRUE(first.WaitFor(15));
    for (Collector* each : {&first, &second}) {
        const auto units = each->units();
        ASSERT_TRUE(units.front()->key);
        const Nals nals = ReadNals(units.front()->bytes);
        EXPECT_TRUE(Has(nals, 7) && Has(nals, 8) && Has(nals, 5)) << "SPS, PPS and IDR";
        EXPECT_EQ(nals.profile, 66) << "baseline";
        EXPECT_NE(nals.constraints & 0x40, 0) << "constrained (constraint_set1)";
        for (std::size_t i = 1; i < units.size(); ++i) {
            const Nals later = ReadNals(units[i]->bytes);
            EXPECT_EQ(units[i]->key, Has(later, 5));
            EXPECT_GT(units[i]->pts, units[i - 1]->pts);
        }
    }
    // A unit's time is its picture's on the monotonic clock: a moment ago.
    const auto age =
        std::chrono::steady_clock::now().time_since_epoch() - first.units().back()->pts;
    EXPECT_GE(age, 0s);
    EXPECT_LT(age, 10s);
    // The second one's key frame was asked for: it came within a few
    // pictures of its joining, not at the encoder's next key frame.
    const auto firstUnits = first.units();
    const auto joined = std::find(firstUnits.begin(), firstUnits.end(), second.units().front());
    ASSERT_NE(joined, firstUnits.end()) << "both are handed the same units";
    // (The encoder's own comes 30 pictures after its first.)
    EXPECT_LT(joined - firstUnits.begin(), 20);
}

TEST_F(Feed, AStillSceneStillGivesPicturesAndAJoiningSubscriberItsKeyFrame) {
    // One picture, then no more: the newest goes again twice a second, and
    // a subscriber that joins is not left waiting for the next of those.
    feed.OnPicture(RampPicture(0));
    Collector first;
    auto a = feed.Subscribe(first.Sink());
    ASSERT_TRUE(first.WaitFor(3)) << "the still picture is not repeated";
    const auto before = first.units().size();
    Collector second;
    auto b = feed.Subscribe(second.Sink());
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_TRUE(second.units().front()->key);
    // Its key frame was the newest picture again, at once: the first
    // subscriber got it as the next unit (or the one after, when a repeat
    // was on its way), not after a repeat's wait.
    const auto firstUnits = first.units();
    const auto joined = std::find(firstUnits.begin(), firstUnits.end(), second.units().front());
    ASSERT_NE(joined, firstUnits.end()) << "both are handed the same units";
    EXPECT_LE(joined - firstUnits.begin(), static_cast<std::ptrdiff_t>(before) + 1);
}

TEST_F(Feed, ADroppedSubscriptionIsNeverCalledAgainWhileOthersGoOn) {
    StartCamera();
    Collector stays;
    auto kept = feed.Subscribe(stays.Sink());
    // Many subscribers coming and going beside it, each dropped while the
    // encoder's thread may be calling it.
    for (int i = 0; i < 20; ++i) {
        Collector leaving;
        auto subscription = feed.Subscribe(leaving.Sink());
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 7)));
        subscription.Reset();
        leaving.Close();
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(leaving.afterClose(), 0) << "a sink called after its subscription was dropped";
    }
    const auto had = stays.units().size();
    ASSERT_TRUE(stays.WaitFor(had + 10)) << "the subscriber that stayed stopped getting units";
    EXPECT_EQ(feed.starts(), 1U) << "the encoder stopped while a subscriber stayed";
    // After Stop(), nothing more, and a new subscription is empty.
    feed.Stop();
    stays.Close();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stays.afterClose(), 0);
    Collector late;
    EXPECT_FALSE(feed.Subscribe(late.Sink()));
}

}  // namespace
}  // namespace gatewaytest
