// The gateway publishing its H.264 to real media servers started here from
// their Debian packages: nginx's RTMP module (the stream read back from it
// by ffprobe, and the HLS playlist it writes) and srt-live-transmit as an
// SRT listener (what it received read by ffprobe); a server lost and back
// again, told line by line, while the RTSP and MJPEG clients keep their
// pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/MediaServers.h"
#include "tests/gateway/Program.h"
#include "tests/gateway/ProgramRig.h"
#include "tests/gateway/RtspWatch.h"
#include "tests/gateway/TlsKit.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

// The publishers' lines, as the gateway gives them.
class Lines {
public:
    gateway::Publisher::Log Log() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The number of lines that end with `ending`.
    int Count(const std::string& ending) {
        int count = 0;
        for (const std::string& line : all()) {
            count += line.size() >= ending.size() &&
                     line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
        }
        return count;
    }
    int Containing(const std::string& text) {
        int count = 0;
        for (const std::string& line : all()) {
            count += line.find(text) != std::string::npos;
        }
        return count;
    }
    std::string Text() {
        std::string text;
        for (const std::string& line : all()) {
            text += line + "\n";
        }
        return text;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class Publish : public GatewayRig {
protected:
    gateway::GatewayConfig PublishConfig(const std::string& url) {
        auto config = Config();
        std::string error;
        auto parsed = gateway::ParsePublishUrl(url, error);
        EXPECT_TRUE(parsed) << error;
        if (parsed) {
            config.publish.push_back(*parsed);
        }
        config.publishLog = lines.Log();
        return config;
    }
    // The camera's rate as the gateway sees it, over `work`.
    template <typename F>
    double CameraRateDuring(F work) {
        const auto published = gw->hub().published();
        const auto start = std::chrono::steady_clock::now();
        work();
        return static_cast<double>(gw->hub().published() - published) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // What the server gave back: 128 x 120 H.264, constrained baseline, at
    // the camera's rate; under a sanitizer (an encoder that falls behind
    // drops pictures) live and never faster.
    static void ExpectTheStream(const Probed& probed, double cameraRate) {
        ASSERT_EQ(probed.status, 0) << probed.out;
        EXPECT_EQ(probed.codec, "h264") << probed.out;
        EXPECT_EQ(probed.profile, "Constrained Baseline") << probed.out;
        EXPECT_EQ(probed.width, 128);
        EXPECT_EQ(probed.height, 120);
        ASSERT_GT(probed.packets, 10) << probed.out;
        SCOPED_TRACE(std::to_string(probed.packets) + " packets, camera " +
                     std::to_string(cameraRate));
        EXPECT_GT(cameraRate, 15.0);
        if (velunor::faults::kUnderSanitizer) {
            EXPECT_GT(probed.rate, 0.25 * cameraRate);
            EXPECT_LT(probed.rate, 1.1 * cameraRate);
        } else {
            EXPECT_NEAR(probed.rate, cameraRate, 0.1 * cameraRate);
        }
    }

    ScratchDir dir{"velunor-gateway-publish-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Lines lines;
};

TEST_F(Publish, NginxTakesTheRtmpStreamServesItBackAndWritesItsHlsPlaylist) {
    if (const std::string missing = NginxRtmp::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    NginxRtmp nginx(dir / "nginx", FreePort(false));
    std::string why;
    ASSERT_TRUE(nginx.Start(why)) << why;
    StartGateway(PublishConfig(nginx.Url("velunor")));
    ASSERT_TRUE(Pump([&] { return lines.Count(": connected") == 1; }, 30s)) << lines.Text();
    EXPECT_TRUE(gw->publishers().front()->connected());

    Probed probed;
    const double cameraRate =
        CameraRateDuring([&] { probed = Pumping([&] { return Probe(nginx.Url("velunor"), 4); }); });
    ExpectTheStream(probed, cameraRate);

    // The playlist nginx writes names segments it has written.
    std::string playlist;
    const bool named = Pump(
        [&] {
            playlist = ReadFile(nginx.Playlist("velunor"));
            return playlist.find("#EXTINF") != std::string::npos &&
                   playlist.find(".ts") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(named) << playlist;
    std::istringstream entries(playlist);
    int segments = 0;
    for (std::string line; std::getline(entries, line);) {
        if (line.size() > 3 && line.compare(line.size() - 3, 3, ".ts") == 0) {
            EXPECT_TRUE(std::filesystem::exists(nginx.Playlist("velunor").parent_path() / line))
                << line;
            ++segments;
        }
    }
    EXPECT_GE(segments, 1) << playlist;
    EXPECT_EQ(lines.Count(": connected"), 1) << lines.Text();
}

TEST_F(Publish, AnSrtListenerReceivesTheStream) {
    if (const std::string missing = SrtListener::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    SrtListener listener(dir / "srt", FreePort(true));
    std::string why;
    ASSERT_TRUE(listener.Start(why)) << why;
    // The listener may take a moment to listen: the first call may fail,
    // and the next comes a second later.
    StartGateway(PublishConfig(listener.Url()));
    ASSERT_TRUE(Pump([&] { return lines.Count(": connected") == 1; }, 30s)) << lines.Text();
    // Four seconds of stream, then what the listener wrote.
    const double cameraRate = CameraRateDuring([&] { Pump([] { return false; }, 4s); });
    gw->Stop();
    listener.Stop();
    const Probed probed = Probe(listener.received().string(), 10);
    ExpectTheStream(probed, cameraRate);
}

TEST_F(Publish, ALostServerIsTriedAgainWithBackOffWhileRtspAndMjpegPlayOn) {
    if (const std::string missing = NginxRtmp::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    NginxRtmp nginx(dir / "nginx", FreePort(false));
    std::string why;
    ASSERT_TRUE(nginx.Start(why)) << why;
    auto config = PublishConfig(nginx.Url("velunor"));
    config.rtsp = LoopbackRtsp();
    StartGateway(config);
    ASSERT_TRUE(Pump([&] { return lines.Count(": connected") == 1; }, 30s)) << lines.Text();

    RtspWatch rtsp("rtsp://127.0.0.1:" + std::to_string(gw->rtsp()->port()) + gateway::kRtspPath);
    ASSERT_TRUE(Pump([&] { return rtsp.Poll() > 0 || rtsp.failed(); }, kRtspPlayLimit));
    ASSERT_FALSE(rtsp.failed()) << rtsp.error();
    StreamReader mjpeg(httpPort());
    Reply reply;
    ASSERT_TRUE(Pumping([&] { return mjpeg.ReadHeaders(reply); }));
    ASSERT_EQ(reply.status, 200);

    // The server goes: lost, then tries that fail after 1 s, 2 s, 4 s.
    nginx.Stop();
    const int rtspBefore = rtsp.Poll();
    const auto published = gw->hub().published();
    int parts = 0;
    int rtspPictures = rtspBefore;
    const bool backedOff = Pumping([&] {
        return WaitFor(
            [&] {
                while (mjpeg.Next(20ms)) {
                    ++parts;
                }
                rtspPictures = rtsp.Poll();
                return lines.Containing("retrying in 4 s") >= 1;
            },
            30s);
    });
    ASSERT_TRUE(backedOff) << lines.Text();
    EXPECT_FALSE(gw->publishers().front()->connected());
    EXPECT_EQ(lines.Containing(": lost ("), 1) << lines.Text();
    EXPECT_EQ(lines.Count("); retrying in 1 s"), 1) << lines.Text();
    EXPECT_EQ(lines.Count("); retrying in 2 s"), 1) << lines.Text();
    EXPECT_EQ(lines.Containing(": cannot connect ("), 2) << lines.Text();
    // Meanwhile the other paths had their pictures.
    const auto outage = gw->hub().published() - published;
    EXPECT_GT(outage, 60U) << "three seconds at the camera's rate";
    EXPECT_GT(rtspPictures - rtspBefore, static_cast<int>(outage / 4)) << "RTSP stalled";
    EXPECT_GT(parts, static_cast<int>(outage / 4)) << "MJPEG stalled";
    ASSERT_FALSE(rtsp.failed()) << rtsp.error();

    // Back again on its port: connected again within the back-off.
    ASSERT_TRUE(nginx.Start(why)) << why;
    ASSERT_TRUE(Pump([&] { return lines.Count(": connected") == 2; }, 40s)) << lines.Text();
    EXPECT_TRUE(gw->publishers().front()->connected());
    const Probed probed = Pumping([&] { return Probe(nginx.Url("velunor"), 2); });
    EXPECT_EQ(probed.codec, "h264") << probed.out;
    EXPECT_EQ(probed.width, 128);
    // Every line names the URL; one line per change.
    for (const std::string& line : lines.all()) {
        EXPECT_EQ(line.rfind("publishing to " + nginx.Url("velunor") + ": ", 0), 0U) << line;
    }
}

// The program itself: a URL's password in no line of its standard error
// (its own lines, nor the libraries'), a bad URL a usage error naming it,
// and a missing element one line naming its package.
class PublishProgram : public ProgramRig {
protected:
    ScratchDir dir{"velunor-gateway-publish-program-" + std::to_string(getpid())};
};

TEST_F(PublishProgram, AUrlsPasswordIsInNoLineWhileTheServerRefuses) {
    const std::uint16_t closed = FreePort(false);  // nothing listens there
    const std::string url =
        "rtmp://watcher:topsecret1@127.0.0.1:" + std::to_string(closed) + "/live/velunor";
    const auto log = dir / "stderr";
    const pid_t pid = Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "--publish", url,
                             "127.0.0.1", std::to_string(relay->tcpPort())},
                            log.string());
    ASSERT_GT(pid, 0);
    const std::string masked =
        "publishing to rtmp://***@127.0.0.1:" + std::to_string(closed) + "/live/velunor: ";
    // The first try, then the one a second later.
    ASSERT_TRUE(
        Pump([&] { return ReadFile(log).find("retrying in 2 s\n") != std::string::npos; }, 30s))
        << ReadFile(log);
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.find("topsecret1"), std::string::npos) << text;
    EXPECT_NE(text.find("velunor-gateway: " + masked + "cannot connect ("), std::string::npos)
        << text;
    EXPECT_EQ(EndOnSigterm(pid), 0);
}

TEST_F(PublishProgram, ABadUrlIsAUsageErrorAndAMissingElementOneLine) {
    const auto log = dir / "stderr";
    int status = -1;
    const pid_t bad = Spawn(
        {VELUNOR_GATEWAY_BINARY, "--publish", "srt://user:topsecret1@127.0.0.1:9000", "127.0.0.1"},
        log.string());
    ASSERT_GT(bad, 0);
    ASSERT_EQ(waitpid(bad, &status, 0), bad);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("velunor-gateway: --publish srt://***@127.0.0.1:9000: ", 0), 0U) << text;
    EXPECT_NE(text.find("usage: velunor-gateway"), std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret1"), std::string::npos) << text;

    // A GStreamer that finds no plugins at all (its registry kept apart).
    const pid_t missing =
        Spawn({VELUNOR_GATEWAY_BINARY, "--http", "127.0.0.1:0", "--publish",
               "rtmp://127.0.0.1/live/velunor", "127.0.0.1", "1"},
              log.string(),
              {"GST_PLUGIN_SYSTEM_PATH_1_0=" + dir.path().string(),
               "GST_PLUGIN_PATH_1_0=", "GST_REGISTRY_1_0=" + (dir / "registry.bin").string()});
    ASSERT_GT(missing, 0);
    ASSERT_EQ(waitpid(missing, &status, 0), missing);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    text = ReadFile(log);
    EXPECT_EQ(text,
              "velunor-gateway: cannot publish to rtmp://127.0.0.1/live/velunor: the GStreamer "
              "element appsrc is missing (package gstreamer1.0-plugins-base)\n");
}

}  // namespace
}  // namespace gatewaytest
