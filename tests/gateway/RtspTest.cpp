// The gateway's RTSP stream, read by GStreamer's own RTSP client and H.264
// decoder: 128 x 120 pictures at the camera's rate that show the ramp, and
// basic authentication when a password is set.
#include <gtest/gtest.h>

// First (it brings the system's socket names after the platform layer's),
// and before GLib's headers: their TRUE and FALSE macros would clash with the
// platform layer's names.
#include "tests/gateway/GatewayRig.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

struct RtspRead {
    bool failed = false;  // the client reported an error (a refused login among them)
    int width = 0;
    int height = 0;
    int samples = 0;
    // The steady rate: samples, and the seconds between the first and the
    // last of them, leaving out the first second (the start comes in a burst).
    int steadySamples = 0;
    double steadySeconds = 0;
    std::vector<std::uint8_t> last;  // the last picture, RGB
};

RtspRead ReadRtsp(const std::string& url, const std::string& userPassword,
                  std::chrono::milliseconds duration) {
    gst_init(nullptr, nullptr);
    std::string line = "rtspsrc location=" + url + " latency=0 protocols=tcp";
    if (!userPassword.empty()) {
        const auto colon = userPassword.find(':');
        line += " user-id=" + userPassword.substr(0, colon) +
                " user-pw=" + userPassword.substr(colon + 1);
    }
    line +=
        " ! decodebin ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false "
        "max-buffers=8";
    RtspRead out;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
    if (pipeline == nullptr) {
        ADD_FAILURE() << (error != nullptr ? error->message : "no pipeline");
        g_clear_error(&error);
        out.failed = true;
        return out;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto give_up = std::chrono::steady_clock::now() + 10s;  // for the first sample
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point steadyFirst;
    std::chrono::steady_clock::time_point last;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if ((out.samples == 0 && now > give_up) || (out.samples > 0 && now > first + duration)) {
            break;
        }
        if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            gst_message_unref(message);
            out.failed = true;
            break;
        }
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND);
        if (sample == nullptr) {
            continue;
        }
        last = std::chrono::steady_clock::now();
        if (out.samples > 0 && last >= first + 1s && out.steadySamples++ == 0) {
            steadyFirst = last;
        }
        if (out.samples++ == 0) {
            first = last;
            GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            gst_structure_get_int(caps, "width", &out.width);
            gst_structure_get_int(caps, "height", &out.height);
        }
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            out.last.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    out.steadySeconds = std::chrono::duration<double>(last - steadyFirst).count();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

class RtspGateway : public GatewayRig {
protected:
    gateway::GatewayConfig RtspConfig() const {
        auto config = Config();
        gateway::RtspOptions rtsp;
        rtsp.address.s_addr = htonl(INADDR_LOOPBACK);
        rtsp.port = 0;
        config.rtsp = rtsp;
        return config;
    }
    std::string Url() {
        return "rtsp://127.0.0.1:" + std::to_string(gw->rtsp()->port()) + gateway::kRtspPath;
    }
};

TEST_F(RtspGateway, H264At128x120AtTheCamerasRateShowingTheRamp) {
    StartGateway(RtspConfig());
    ASSERT_NE(gw->rtsp()->port(), 0);
    const RtspRead read = Pumping([&] { return ReadRtsp(Url(), "", 3s); });
    ASSERT_FALSE(read.failed);
    EXPECT_EQ(read.width, 128);
    EXPECT_EQ(read.height, 120);
    ASSERT_GT(read.samples, 10);
    ASSERT_GT(read.steadySamples, 10);
    const double rate = (read.steadySamples - 1) / read.steadySeconds;
    EXPECT_NEAR(rate, 30.0, 4.0) << read.steadySamples << " pictures in " << read.steadySeconds
                                 << " s";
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
    const RtspRead right = Pumping([&] { return ReadRtsp(Url(), "watcher:s3cret", 1s); });
    EXPECT_FALSE(right.failed);
    EXPECT_GT(right.samples, 5);
}

}  // namespace
}  // namespace gatewaytest

#pragma GCC diagnostic pop
