// The gateway's page in a real browser: headless Chromium loads it from the
// gateway (against the real relay in process) and takes a screenshot, which
// must show the ramp where the picture goes, 4 times its size, pixels crisp.
// The screenshot is kept in the build folder's tests/gateway/artifacts/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/Program.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

std::string FindChromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

class BrowserGateway : public GatewayRig {
protected:
    void SetUp() override {
        chromium = FindChromium();
        if (chromium.empty()) {
            GTEST_SKIP() << "no chromium";
        }
        GatewayRig::SetUp();
        char profileTemplate[] = "/tmp/velunor-gateway-chromium-XXXXXX";
        ASSERT_NE(mkdtemp(profileTemplate), nullptr);
        profile = profileTemplate;
        std::filesystem::create_directories(artifacts);
    }

    void TearDown() override {
        if (!profile.empty()) {
            std::filesystem::remove_all(profile);
        }
        GatewayRig::TearDown();
    }

    // Headless Chromium on a fresh profile, with `extra` before the URL.
    std::vector<std::string> Chromium(const std::vector<std::string>& extra,
                                      const std::string& url) {
        std::filesystem::remove_all(profile);
        std::filesystem::create_directories(profile);
        std::vector<std::string> argv = {chromium,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--hide-scrollbars",
                                         "--user-data-dir=" + profile.string(),
                                         "--window-size=800,600"};
        if (geteuid() == 0) {
            argv.push_back("--no-sandbox");  // Chromium's sandbox refuses to run as root
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        return argv;
    }

    std::string chromium;
    std::filesystem::path profile;
    const std::filesystem::path artifacts = std::filesystem::path(GATEWAY_ARTIFACTS);
};

TEST_F(BrowserGateway, TheScreenshotShowsTheRampInThePicturesPlace) {
    StartGateway();
    const auto shot = artifacts / "page.png";
    std::filesystem::remove(shot);
    const auto argv = Chromium({"--screenshot=" + shot.string()},
                               "http://127.0.0.1:" + std::to_string(httpPort()) + "/");

    // The browser takes the screenshot at the page's load, which comes once
    // the stream's first whole picture is there (the page starts the stream
    // while it loads): one screenshot, whatever the machine's load.
    const int status =
        Pumping([&] { return RunWithin(argv, (artifacts / "chromium.log").string(), 60s); });
    ASSERT_EQ(status, 0) << "see " << (artifacts / "chromium.log");
    std::ifstream in(shot, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> rgb = DecodePng(bytes.data(), bytes.size(), width, height);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    // Picture pixel (m, k) covers the screenshot's 4 x 4 pixels at (4m, 4k);
    // its middle is looked at.
    EXPECT_TRUE(NearRamp(
        [&](int m, int k) {
            return &rgb[3 * (static_cast<std::size_t>(width) * (4 * k + 2) + (4 * m + 2))];
        },
        12))
        << "see " << shot;
    // Crisp: the 4 x 4 pixels of one picture pixel are alike.
    const auto at = [&](int x, int y) {
        return &rgb[3 * (static_cast<std::size_t>(width) * y + x)];
    };
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at(40, 40)[c], at(43, 43)[c], 2) << "channel " << c;
    }
    // Under the picture: the page's own background, not the picture.
    EXPECT_EQ(at(700, 300)[0], 0x11);
}

// Opened as http://user:password@host:port/, the page's status line once said
// "the gateway does not answer": fetch refuses a URL with a user and
// password in it, and the page's own URL was the base of its requests.
TEST_F(BrowserGateway, TheStatusLineWorksWhenThePageWasOpenedWithThePasswordInItsUrl) {
    StartGateway(ConfigWithPassword("watcher:s3cret"));
    const auto dom = artifacts / "page-with-password.html";
    // The DOM once the page's timers have run for a few (virtual) seconds.
    const auto argv =
        Chromium({"--virtual-time-budget=4000", "--dump-dom"},
                 "http://watcher:s3cret@127.0.0.1:" + std::to_string(httpPort()) + "/");
    const int status = Pumping([&] { return RunWithin(argv, dom.string(), 60s); });
    ASSERT_EQ(status, 0) << "see " << dom;
    const std::string text = ReadFile(dom);
    const std::string want =
        "<div id=\"status\">relay 127.0.0.1:" + std::to_string(relay->tcpPort()) +
        " · slot 0 · receiving";
    EXPECT_NE(text.find(want), std::string::npos) << "see " << dom;
}

}  // namespace
}  // namespace gatewaytest
