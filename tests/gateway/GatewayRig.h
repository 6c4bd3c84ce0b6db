#pragma once
// The gateway against the real relay in process: the test kit's relay host
// running the program's frame tick on the virtual ramp camera, pumped on
// the main thread, and a Gateway (its viewer, web and RTSP servers on
// threads of their own) on 127.0.0.1 at ports the system picks. Blocking
// client work runs on another thread while the main thread pumps the relay
// (Pumping()).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/Pump.h"
#include "tests/gateway/HttpClient.h"
#include "tests/kit/CameraChain.h"
#include "tests/kit/RelayHost.h"
#include "tools/gateway/lib/Gateway.h"

namespace gatewaytest {

using Rgb = std::array<std::uint8_t, 128 * 120 * 3>;

class GatewayRig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A gateway config for the relay of this rig, HTTP on 127.0.0.1 at a free port.
    gateway::GatewayConfig Config() const;
    // RTSP on 127.0.0.1 at a port the system picks.
    static gateway::RtspOptions LoopbackRtsp();
    // The same, asking for the password of `line` (a password file's line).
    gateway::GatewayConfig ConfigWithPassword(const std::string& line) const;
    // Starts the gateway and waits until it has published a ramp picture.
    void StartGateway(gateway::GatewayConfig config);
    void StartGateway() { StartGateway(Config()); }

    // Pumps the relay until `done` holds or `limit` passes (both limits here
    // times the emulation factor, tests/kit/TimeLimits.h).
    static bool Pump(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Waits until `done` holds or `limit` passes, without pumping: for the
    // work that runs inside Pumping(). False when it did not hold in time.
    static bool WaitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

    // `count` clients of /stream.mjpg (as `userPassword`, when given), each
    // expected to be answered 200; for the work that runs inside Pumping().
    std::vector<std::unique_ptr<StreamReader>> OpenStreams(
        int count, const std::optional<std::string>& userPassword = std::nullopt);

    // Runs `work` on a thread of its own while the main thread pumps the relay.
    template <typename F>
    static auto Pumping(F work) {
        auto result = std::async(std::launch::async, std::move(work));
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            win::PumpFor(std::chrono::milliseconds(5));
        }
        return result.get();
    }

    std::uint16_t httpPort() { return gw->http().port(); }

    testkit::CameraChain camera;
    std::unique_ptr<testkit::RelayHost> relay;
    std::unique_ptr<gateway::Gateway> gw;
};

// The exact ramp: pixel (m, k) is red 32 + 2m, green 2k and one blue.
::testing::AssertionResult IsRamp(const std::uint8_t* rgb);
// The ramp within `tolerance` in red and green and the blue of pixel (0, 0)
// (what JPEG keeps of it), over a grid of sample pixels given by `at`, which
// maps a picture pixel to the RGB bytes shown for it.
::testing::AssertionResult NearRamp(const std::function<const std::uint8_t*(int m, int k)>& at,
                                    int tolerance);

// Decoded pictures: empty when the bytes are no picture of 128 x 120.
std::vector<std::uint8_t> DecodeJpeg(const std::vector<std::uint8_t>& jpeg, int& width,
                                     int& height);
std::vector<std::uint8_t> DecodePng(const void* data, std::size_t size, int& width, int& height);

}  // namespace gatewaytest
