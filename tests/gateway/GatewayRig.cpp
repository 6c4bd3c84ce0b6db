/*
 * Sets up a relay fed by the test camera and, when a test asks, a gateway connected to it over
 * loopback, and checks the pictures that come out. SetUp must have started the relay before Config
 * can read its port, and StartGateway waits for a correct first picture. The relay is driven by
 * pumping on the main thread, so Pump belongs there and WaitFor on other threads. The free
 * functions decode JPEG and PNG to packed RGB and compare pixels with the expected ramp.
 */
#include "tests/gateway/GatewayRig.h"

#include <arpa/inet.h>
#include <png.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/kit/TimeLimits.h"
#include "tools/gateway/lib/Credentials.h"

using namespace std::chrono_literals;

namespace gatewaytest {

void GatewayRig::SetUp() {
    ASSERT_TRUE(camera.Start(30));
    relay = std::make_unique<testkit::RelayHost>(testkit::RelayHost::Window::WithPreview);
    ASSERT_TRUE(relay->StartOnFreePort());
    relay->UseFrameTick(camera.store());
    relay->StartTicks();
}

// Also runs when SetUp failed or the test started no gateway, hence the check. The gateway stops
// before its relay goes, and the relay goes before the camera whose store it was given.
void GatewayRig::TearDown() {
    if (gw) {
        gw->Stop();
        gw.reset();
    }
    relay.reset();
}

gateway::GatewayConfig GatewayRig::Config() const {
    gateway::GatewayConfig config;
    config.relay.host = "127.0.0.1";
    config.relay.port = relay->tcpPort();
    config.relay.retryFirstConnect = true;
    config.relay.slotGrace = 200ms;
    config.relay.reconnectInterval = 200ms;
    config.http.address.s_addr = htonl(INADDR_LOOPBACK);
    config.http.port = 0;
    return config;
}

gateway::RtspOptions GatewayRig::LoopbackRtsp() {
    gateway::RtspOptions rtsp;
    rtsp.address.s_addr = htonl(INADDR_LOOPBACK);
    rtsp.port = 0;
    return rtsp;
}

gateway::GatewayConfig GatewayRig::ConfigWithPassword(const std::string& line) const {
    const auto file = std::filesystem::temp_directory_path() /
                      ("velunor-gateway-password-" + std::to_string(getpid()));
    // The unnamed stream is closed at the end of this statement, so the line is written out before
    // ReadCredentials opens the file.
    std::ofstream(file) << line << "\n";
    std::string error;
    auto config = Config();
    config.http.credentials = gateway::ReadCredentials(file.string(), error);
    std::filesystem::remove(file);
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
    // that returns one.
    EXPECT_TRUE(config.http.credentials) << error;
    return config;
}

void GatewayRig::StartGateway(gateway::GatewayConfig config) {
    gw = std::make_unique<gateway::Gateway>(std::move(config));
    std::string error;
    ASSERT_TRUE(gw->Start(error)) << error;
    ASSERT_NE(gw->http().port(), 0);
    // The relay sends zeros until the camera's first frame is in its store.
    ASSERT_TRUE(Pump([&] {
        // An all-zero picture fails at the first pixel, where the ramp's red is 32.
        const auto picture = gw->hub().Latest();
        return picture && IsRamp(picture->rgb.data());
    })) << "no ramp picture reached the gateway";
}

// The condition is asked before the time is checked, so even a limit of 0 asks it once. It runs on
// the pumping thread: while it blocks, nothing is pumped.
bool GatewayRig::Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + testkit::Limit(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        win::PumpFor(5ms);
    }
    return true;
}

bool GatewayRig::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + testkit::Limit(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::unique_ptr<StreamReader>> GatewayRig::OpenStreams(
    int count, const std::optional<std::string>& userPassword) {
    std::vector<std::unique_ptr<StreamReader>> streams;
    for (int i = 0; i < count; ++i) {
        streams.push_back(
            std::make_unique<StreamReader>(httpPort(), "/stream.mjpg", 0, userPassword));
        Reply reply;
        EXPECT_TRUE(streams.back()->ReadHeaders(reply)) << "client " << i;
        EXPECT_EQ(reply.status, 200) << "client " << i;
    }
    return streams;
}

::testing::AssertionResult IsRamp(const std::uint8_t* p) {
    // Any blue will do, as long as the whole picture has that of its first pixel. Red wraps within
    // its byte: the last column, 127, has 32 + 254 = 286, which the mask makes 30.
    const std::uint8_t blue = p[2];
    for (int k = 0; k < 120; ++k) {
        for (int m = 0; m < 128; ++m) {
            const std::uint8_t* px = &p[3 * (128 * k + m)];
            if (px[0] != ((32 + 2 * m) & 0xFF) || px[1] != 2 * k || px[2] != blue) {
                return ::testing::AssertionFailure()
                       << "pixel " << m << "," << k << " is " << int{px[0]} << " " << int{px[1]}
                       << " " << int{px[2]};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NearRamp(const std::function<const std::uint8_t*(int m, int k)>& at,
                                    int tolerance) {
    const int blue = at(0, 0)[2];
    // Red wraps from 254 to 0 between columns 111 and 112, where JPEG rings:
    // the columns next to the wrap are left out.
    for (int k = 2; k < 118; k += 5) {
        for (int m = 2; m < 126; m += 5) {
            // On this grid of every fifth column from 2, the range leaves out column 112 alone.
            if (m >= 109 && m <= 114) {
                continue;
            }
            const std::uint8_t* px = at(m, k);
            const int want[3] = {(32 + 2 * m) & 0xFF, 2 * k, blue};
            for (int c = 0; c < 3; ++c) {
                if (std::abs(px[c] - want[c]) > tolerance) {
                    return ::testing::AssertionFailure()
                           << "pixel " << m << "," << k << " is " << int{px[0]} << " " << int{px[1]}
                           << " " << int{px[2]} << ", the ramp has " << want[0] << " " << want[1]
                           << " " << want[2];
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Pictures of any size are decoded, so the caller has to compare width and height. Both can be set
// although the result is empty, as the header is read before the pixels.
std::vector<std::uint8_t> DecodeJpeg(const std::vector<std::uint8_t>& jpeg, int& width,
                                     int& height) {
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    std::vector<std::uint8_t> rgb;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                            &colorspace) == 0) {
        rgb.resize(static_cast<std::size_t>(width) * height * 3);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB,
                          0) != 0) {
            rgb.clear();
        }
    }
    tjDestroy(handle);
    return rgb;
}

std::vector<std::uint8_t> DecodePng(const void* data, std::size_t size, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        return {};
    }
    // Set after the header is read, since that fills in the file's own format. libpng then
    // converts to 3 bytes a pixel, and PNG_IMAGE_SIZE counts with this format.
    image.format = PNG_FORMAT_RGB;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        return {};
    }
    return rgb;
}

}  // namespace gatewaytest

// The sanitizers' defaults (GLib's old quark arrays left out of the leak
// check, GLib's and GStreamer's threads out of the race check) are the
// program's too: tools/gateway/app/SanitizerDefaults.cpp.
