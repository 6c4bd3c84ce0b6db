// velunor-relay's options: what each accepted command line gives (the
// refused ones are checked through the real program, tests/relay), and how
// --device finds a camera in the device list.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/service/DeviceChoice.h"
#include "app/service/RelayOptions.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"

namespace {

using velunor::RelayOptions;
using Camera = velunor::RelayOptions::Camera;

// One accepted command line and the options it must give. Member order matters, as the rows below
// are filled by position; quiet comes last with a default so that a row leaves it out unless it
// passes --quiet.
struct Accepted {
    std::vector<std::string> args;
    unsigned port;
    std::string device;
    Camera camera;
    int fps;
    bool quiet = false;
};

// The empty command line pins the defaults, and each other row changes a few of them. Both
// spellings, "--port 1" and "--port=65535", are covered, along with the two ends of the port
// range.
TEST(RelayOptions, AcceptedCommandLines) {
    const Accepted cases[] = {
        {{}, 1000, "", Camera::Real, 30},
        {{"--port", "1"}, 1, "", Camera::Real, 30},
        {{"--port=65535", "--quiet"}, 65535, "", Camera::Real, 30, true},
        {{"--device", "/dev/video2"}, 1000, "/dev/video2", Camera::Real, 30},
        {{"--device=HD Webcam C270"}, 1000, "HD Webcam C270", Camera::Real, 30},
        {{"--device", "2", "--port", "5000"}, 5000, "2", Camera::Real, 30},
        {{"--test-pattern", "ramp"}, 1000, "", Camera::Ramp, 30},
        {{"--test-pattern=bars", "--fps", "15"}, 1000, "", Camera::Bars, 15},
        {{"--fps", "60"}, 1000, "", Camera::Bars, 60},  // alone: the colour bars
        {{"--fps=5", "--test-pattern", "ramp"}, 1000, "", Camera::Ramp, 5},
        {{"--test-pattern", "numbered"}, 1000, "", Camera::Numbered, 30},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string error;
        const auto options = velunor::ParseRelayOptions(c.args, error);
        // Fatal, unlike the checks after it: the lines below dereference the optional. A refused
        // row therefore ends the whole test, and the rows after it are not tried.
        ASSERT_TRUE(options.has_value()) << error;
        EXPECT_EQ(options->port, c.port);
        EXPECT_EQ(options->device, c.device);
        EXPECT_EQ(options->camera, c.camera);
        EXPECT_EQ(options->fps, c.fps);
        EXPECT_EQ(options->quiet, c.quiet);
        // No row asks for help, the version or metrics, so these must stay off whatever else is
        // given.
        EXPECT_FALSE(options->help);
        EXPECT_FALSE(options->version);
        EXPECT_FALSE(options->metrics.has_value());
    }
}

TEST(RelayOptions, MetricsAddress) {
    const struct {
        std::string value;
        std::uint32_t address;
        unsigned port;
    } cases[] = {
        {"9464", 0, 9464},
        {"127.0.0.1:9464", 0x7F000001u, 9464},
        {"0.0.0.0:1", 0, 1},
        {"192.168.10.254:65535", 0xC0A80AFEu, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        const auto options = velunor::ParseRelayOptions({"--metrics", c.value}, error);
        ASSERT_TRUE(options.has_value()) << error;
        ASSERT_TRUE(options->metrics.has_value());
        EXPECT_EQ(options->metrics->address, c.address);
        EXPECT_EQ(options->metrics->port, c.port);
    }
    // Each value breaks one rule: a missing port or address, five parts or an empty one, a port of
    // 0 or above 65535, a host name, a part of five digits. Joining with "=" keeps "" and "-1" as
    // the option's value rather than arguments of their own.
    for (const std::string bad : {"", ":9", "1.2.3.4:", "1.2.3.4.5:9", "1..3.4:9", "-1", "65536",
                                  "localhost:9", "1.2.3.4:0", "01234.1.1.1:9"}) {
        std::string error;
        EXPECT_FALSE(velunor::ParseRelayOptions({"--metrics=" + bad}, error).has_value()) << bad;
    }
}

// Two virtual cameras of their own names as the whole device list.
class DeviceChoice : public ::testing::Test {
protected:
    void SetUp() override {
        com_ = com::CoInitialize(nullptr);
        media::RegisterSystemClasses();
        // Cameras of the machine running the test would otherwise join the list and upset the
        // numbers and the device count expected below.
        media::SetRealCamerasEnabled(false);
        // The order of registration is the order of the list: Front Door is number 1, Café Counter
        // number 2. The accented letter also checks that a wide name comes back correctly as a
        // narrow string.
        for (const wchar_t* name : {L"Front Door", L"Café Counter"}) {
            media::VirtualCameraOptions options;
            options.friendlyName = name;
            media::RegisterVirtualCamera(options);
        }
    }
    void TearDown() override {
        media::UnregisterVirtualCameras();
        media::SetRealCamerasEnabled(true);
        // Only a CoInitialize that succeeded has to be balanced by CoUninitialize.
        if (com::SUCCEEDED(com_)) {
            com::CoUninitialize();
        }
    }
    // Starts as a failure, so that TearDown does not uninitialise COM unless SetUp got a success
    // from CoInitialize.
    com::HRESULT com_ = com::E_FAIL;
};

// Numbers count from 1, and an empty spec takes the first camera. "02" is read as the number 2,
// not looked up as a name.
TEST_F(DeviceChoice, ByNumberNameOrTheFirst) {
    const struct {
        std::string spec;
        int index;
        std::string name;
    } cases[] = {
        {"", 1, "Front Door"},
        {"1", 1, "Front Door"},
        {"2", 2, "Café Counter"},
        {"02", 2, "Café Counter"},
        {"Café Counter", 2, "Café Counter"},
        {"Front Door", 1, "Front Door"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::string error;
        const auto chosen = velunor::ChooseCaptureDevice(c.spec, error);
        ASSERT_TRUE(chosen.has_value()) << error;
        EXPECT_EQ(chosen->index, c.index);
        EXPECT_EQ(chosen->name, c.name);
    }
}

// The message depends on how the spec reads: as a number, a device path or a name. The
// twenty-digit number is too large for 64 bits and must be quoted as typed, not wrapped round to
// some listed camera. "front door" shows that names match by case.
TEST_F(DeviceChoice, NothingThatFitsSaysWhy) {
    const struct {
        std::string spec;
        std::string error;
    } cases[] = {
        {"0", "no video capture device number 0 (2 devices listed)"},
        {"3", "no video capture device number 3 (2 devices listed)"},
        {"99999999999999999999",
         "no video capture device number 99999999999999999999 (2 devices listed)"},
        {"front door", "no video capture device named 'front door'"},
        {"/dev/video0", "no video capture device at /dev/video0"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(velunor::ChooseCaptureDevice(c.spec, error).has_value()) << c.spec;
        EXPECT_EQ(error, c.error);
    }
    // With the list emptied, even the spec that takes any camera must fail, with a message of its
    // own. TearDown unregisters once more afterwards.
    media::UnregisterVirtualCameras();
    std::string error;
    EXPECT_FALSE(velunor::ChooseCaptureDevice("", error).has_value());
    EXPECT_EQ(error, "no video capture device found");
}

}  // namespace
