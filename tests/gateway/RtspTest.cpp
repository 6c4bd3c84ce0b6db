// The gateway's RTSP stream, read by GStreamer's own RTSP client and H.264
// decoder: 128 x 120 pictures at the camera's rate that show the ramp, and
// basic authentication when a password is set.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/RtspWatch.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

struct RtspRead {
    bool failed = false;  // the client reported an error (a refused login among them)
    int width = 0;
    int height = 0;
    int samples = 0;
    // The stream's own rate: the pictures' time stamps (set where the gateway
    // pushed them), first and last, so that a client that falls behind
    // and catches up does not change it.
    double firstPts = -1;
    double lastPts = -1;
    std::vector<std::uint8_t> last;  // the last picture, RGB
};

// Plays `url` for `duration` from the first picture, and on until more than
// ten have come (a sanitized encoder beside a load gives a few a second),
// 30 s at most; or until the client fails. The first picture needs the
// server to build and start its pipeline and the client its own: CPU work
// that a loaded machine (the suite in parallel under a sanitizer, beside a
// CPU load) slows several times, so it is waited for 30 s.
RtspRead ReadRtsp(const std::string& url, const std::string& userPassword,
                  std::chrono::milliseconds duration) {
    RtspWatch watch(url, userPassword);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    std::chrono::steady_clock::time_point first;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const int samples = watch.Poll();
        if (watch.failed()) {
            break;
        }
        if (samples > 0 && first == std::chrono::steady_clock::time_point{}) {
            first = now;
        }
        if ((samples == 0 && now > giveUp) ||
            (samples > 0 && now > first + duration && samples > 10) ||
            (samples > 0 && now > first + 30s)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return {watch.failed(),   watch.width(),   watch.height(), watch.Poll(),
            watch.firstPts(), watch.lastPts(), watch.last()};
}

class RtspGateway : public GatewayRig {
protected:
    gateway::GatewayConfig RtspConfig() const {
        auto config = Config();
        config.rtsp = LoopbackRtsp();
        return config;
    }
    std::string Url() {
        return "rtsp://127.0.0.1:" + std::to_string(gw->rtsp()->port()) + gateway::kRtspPath;
    }
};

TEST_F(RtspGateway, H264At128x120AtTheCamerasRateShowingTheRamp) {
    StartGateway(RtspConfig());
    ASSERT_NE(gw->rtsp()->port(), 0);
    const auto published = gw->hub().published();
    const auto start = std::chrono::steady_clock::now();
    const RtspRead read = Pumping([&] { return ReadRtsp(Url(), "", 3s); });
    // The camera's rate as the gateway saw it over the same time (30 a
    // second, less on a machine that cannot keep up, as under a sanitizer).
    const double cameraRate =
        static_cast<double>(gw->hub().published() - published) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(cameraRate, 15.0);
    ASSERT_FALSE(read.failed);
    EXPECT_EQ(read.width, 128);
    EXPECT_EQ(read.height, 120);
    ASSERT_GT(read.samples, 10);
    ASSERT_GT(read.lastPts, read.firstPts);
    const double rate = (read.samples - 1) / (read.lastPts - read.firstPts);
    // Under a sanitizer the encoder falls behind and its queue drops
    // pictures, as many as the machine's load makes it: there the stream
    // need only be live and never faster than the camera.
    SCOPED_TRACE(std::to_string(read.samples) + " pictures in " +
                 std::to_string(read.lastPts - read.firstPts) + " s of stream time");
    // The camera's rate above is over the whole time, the start of the
    // stream included, and the stream's over its own pictures only; a
    // sanitized start on a loaded machine is slower than what follows, so
    // the ceiling there is the camera's own 30 a second.
    if (velunor::faults::kUnderSanitizer) {
        EXPECT_GT(rate, 0.25 * cameraRate);
        EXPECT_LT(rate, 1.1 * 30.0) << "faster than the camera";
    } else {
        EXPECT_NEAR(rate, cameraRate, 0.1 * cameraRate);
    }
    ASSERT_EQ(read.last.size(), 128U * 120U * 3U);
    EXPECT_TRUE(NearRamp([&](int m, int k) { return &read.last[3 * (128 * k + m)]; }, 16));
}

TEST_F(RtspGateway, ThePasswordIsAskedForOnRtspToo) {
    auto config = RtspConfig();
    config.rtsp->credentials = gateway::Credentials{"watcher", "s3cret"};
    StartGateway(config);
    const RtspRead none = Pumping([&] { return ReadRtsp(Url(), "", 2s); });
    EXPECT_TRUE(none.failed);
    EXPECT_EQ(none.samples, 0);
    const RtspRead wrong = Pumping([&] { return ReadRtsp(Url(), "watcher:wrong", 2s); });
    EXPECT_TRUE(wrong.failed);
    EXPECT_EQ(wrong.samples, 0);
    const RtspRead right = Pumping([&] { return ReadRtsp(Url(), "watcher:s3cret", 2s); });
    EXPECT_FALSE(right.failed);
    EXPECT_GT(right.samples, 0) << "the right password plays";
}

TEST(RtspStill, AStillPictureKeepsComingForClientsThatJoinLater) {
    // One picture and no more (a camera that sees a still scene makes no
    // new picture): a client that comes later still gets it, again and
    // again, twice a second.
    gateway::H264Feed feed;
    std::string error;
    ASSERT_TRUE(feed.Start(error)) << error;
    gateway::RtspOptions options;
    options.address.s_addr = htonl(INADDR_LOOPBACK);
    options.port = 0;
    options.feed = &feed;
    gateway::RtspServer server(options);
    ASSERT_TRUE(server.Start(error)) << error;
    gateway::PictureHub hub;
    Rgb rgb{};
    for (int k = 0; k < 120; ++k) {
        for (int m = 0; m < 128; ++m) {
            rgb[3 * (128 * k + m)] = static_cast<std::uint8_t>(32 + 2 * m);
            rgb[3 * (128 * k + m) + 1] = static_cast<std::uint8_t>(2 * k);
        }
    }
    hub.Publish(rgb, std::chrono::steady_clock::now());
    feed.OnPicture(hub.Latest());

    const RtspRead read = ReadRtsp(
        "rtsp://127.0.0.1:" + std::to_string(server.port()) + gateway::kRtspPath, "", 2500ms);
    EXPECT_FALSE(read.failed);
    EXPECT_GE(read.samples, 3) << "about two a second";
    ASSERT_EQ(read.last.size(), rgb.size());
    EXPECT_TRUE(NearRamp([&](int m, int k) { return &read.last[3 * (128 * k + m)]; }, 16));
    server.Stop();
}

}  // namespace
}  // namespace gatewaytest
