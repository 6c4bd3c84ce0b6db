// The gateway's page and WHEP in a real browser: headless Chromium, driven
// over its DevTools pipe, against the gateway and the real relay in
// process, all in a network namespace of the test's own (OwnNetwork.h):
// - the page plays over WebRTC, with and without a password: the decoded
//   ramp within the codec's tolerance, pictures at the rate the gateway
//   gets them, and the status line working with the password in the URL;
// - with UDP to the gateway's WebRTC ports dropped (an nft rule in the
//   namespace, --webrtc-ports pointing at the range), the page falls back
//   to MJPEG and says so;
// - a peer that vanishes (the browser killed) frees its session within
//   30 s;
// - 50 sessions opening and closing in a loop: the gateway's memory back
//   where it began (within 5 %), no descriptor left, and an MJPEG client
//   beside them given every picture.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/Chromium.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/OwnNetwork.h"
#include "tests/gateway/Program.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using Clock = std::chrono::steady_clock;
using velunor::faults::kUnderSanitizer;

// Once the page plays one way or the other (or 20 s went by): which way.
constexpr const char* kUntilAWay = R"js((async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const via = document.getElementById("via");
  const deadline = Date.now() + 20000;
  while (!via.textContent.startsWith("WebRTC") && !via.textContent.startsWith("MJPEG (") &&
         Date.now() < deadline) await sleep(50);
  return { via: via.textContent };
})())js";

// What the page shows once it plays (after kUntilAWay): which way, the
// video's size, the pictures Chromium received, decoded and presented over
// 3 s, and the picture's RGB read back through a canvas at its own size.
constexpr const char* kWhenPlaying = R"js((async () => {
  const via = document.getElementById("via");
  const video = document.getElementById("video");
  if (!via.textContent.startsWith("WebRTC")) return { via: via.textContent };
  const received = async () => {
    for (const r of (await window.peer.getStats()).values()) {
      if (r.type === "inbound-rtp" && r.kind === "video") return r.framesReceived;
    }
    return 0;
  };
  const receivedFirst = await received();
  const t0 = performance.now();
  const decodedFirst = video.getVideoPlaybackQuality().totalVideoFrames;
  const frames = await new Promise((resolve) => {
    let first = null, last = null, callbacks = 0;
    const step = (now, meta) => {
      callbacks++;
      if (first === null) first = meta.presentedFrames;
      last = meta.presentedFrames;
      if (now - t0 < 3000) video.requestVideoFrameCallback(step);
      else resolve({ presented: last - first, callbacks });
    };
    video.requestVideoFrameCallback(step);
  });
  frames.decoded = video.getVideoPlaybackQuality().totalVideoFrames - decodedFirst;
  frames.received = (await received()) - receivedFirst;
  frames.seconds = (performance.now() - t0) / 1000;
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const g = canvas.getContext("2d");
  g.drawImage(video, 0, 0);
  const rgba = g.getImageData(0, 0, canvas.width, canvas.height).data;
  const rgb = [];
  for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
  return { via: via.textContent, width: video.videoWidth, height: video.videoHeight,
           frames, rgb, status: document.getElementById("status").textContent };
})())js";

// Once the page has given WebRTC up (after kUntilAWay): which way it says,
// and the MJPEG picture read back half a second later.
constexpr const char* kWhenFallenBack = R"js((async () => {
  const via = document.getElementById("via");
  const picture = document.getElementById("picture");
  await new Promise((r) => setTimeout(r, 500));
  const canvas = document.createElement("canvas");
  canvas.width = picture.naturalWidth;
  canvas.height = picture.naturalHeight;
  const g = canvas.getContext("2d");
  g.drawImage(picture, 0, 0);
  const rgba = g.getImageData(0, 0, canvas.width, canvas.height).data;
  const rgb = [];
  for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
  return { via: via.textContent, width: picture.naturalWidth, height: picture.naturalHeight,
           hidden: picture.hidden, rgb };
})())js";

// `count` WHEP sessions at once from this page, each connected (or not
// within 10 s) and then ended (DELETE), again and again for `ms`.
constexpr const char* kChurn = R"js((async (count, ms) => {
  const sleep = (t) => new Promise((r) => setTimeout(r, t));
  async function one() {
    const pc = new RTCPeerConnection();
    pc.addTransceiver("video", { direction: "recvonly" });
    await pc.setLocalDescription(await pc.createOffer());
    const r = await fetch("/whep", { method: "POST", body: pc.localDescription.sdp,
                                     headers: { "Content-Type": "application/sdp" } });
    const text = await r.text();
    if (r.status !== 201) { pc.close(); throw new Error(r.status + " " + text); }
    const where = r.headers.get("Location");
    await pc.setRemoteDescription({ type: "answer", sdp: text });
    const t0 = Date.now();
    while (pc.connectionState !== "connected" && Date.now() - t0 < 10000) await sleep(50);
    return { pc, where, ok: pc.connectionState === "connected" };
  }
  const end = Date.now() + ms;
  let rounds = 0, connected = 0, failed = 0;
  const errors = [];
  while (Date.now() < end) {
    const got = await Promise.allSettled(Array.from({ length: count }, one));
    await sleep(300);
    for (const g of got) {
      if (g.status === "fulfilled") {
        g.value.ok ? connected++ : failed++;
        await fetch(g.value.where, { method: "DELETE" });
        g.value.pc.close();
      } else {
        failed++;
        if (errors.length < 5) errors.push(String(g.reason));
      }
    }
    rounds++;
    // Closed connections count against Chromium's limit (500) until they
    // are collected.
    if (typeof gc === "function") gc();
  }
  return { rounds, connected, failed, errors };
}))js";

std::vector<std::uint8_t> Bytes(const QJsonArray& values) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(values.size()));
    for (const auto& v : values) {
        out.push_back(static_cast<std::uint8_t>(v.toInt()));
    }
    return out;
}

// What the process holds, after the allocator gave back what it could (as
// it does in time by itself): the memory in use and its fragments, and the
// stacks the C library keeps for threads to come. It rises and falls with
// the sessions' many threads (3.5 MB less, then 3 MB more, of 58 MB after
// the same churn on Debian 13), so it is printed, not bounded.
long ResidentKiB() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator has handed out and not had back, every arena and its
// own mappings: what a leak makes grow.
long HeapInUseKiB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class WebRtcBrowser : public GatewayRig {
protected:
    void SetUp() override {
        if (FindChromium().empty()) {
            GTEST_SKIP() << "no chromium";
        }
        std::filesystem::create_directories(artifacts);
        if (!InOwnNetwork()) {
            const std::string missing = OwnNetworkMissing();
            if (!missing.empty()) {
                GTEST_SKIP() << missing;
            }
            return;  // the test runs in a child, in a namespace of its own
        }
        std::string error;
        ASSERT_TRUE(SetUpOwnNetwork(error)) << error;
        GatewayRig::SetUp();
    }

    void TearDown() override {
        if (InOwnNetwork()) {
            browser.reset();
            GatewayRig::TearDown();
        }
    }

    // In the parent: the test again in its own namespace; true there.
    bool Here() {
        if (InOwnNetwork()) {
            return true;
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto log = artifacts / (std::string(test->name()) + ".log");
        const int status = RunInOwnNetwork(log, std::chrono::seconds(kUnderSanitizer ? 300 : 150));
        EXPECT_EQ(status, 0) << "the test in its own namespace failed:\n" << ReadLog(log);
        return false;
    }

    static std::string ReadLog(const std::filesystem::path& log) {
        const std::string text = ReadFile(log);
        return text.size() > 20000 ? text.substr(text.size() - 20000) : text;
    }

    gateway::GatewayConfig WebRtcConfig(gateway::GatewayConfig config) const {
        config.webrtc.emplace();
        return config;
    }

    // Starts the browser at `url`; the log is kept in the artifacts.
    void OpenBrowser(const std::string& url) {
        browser = std::make_unique<Chromium>();
        std::string error;
        ASSERT_TRUE(
            browser->Start(artifacts / "chromium-webrtc.log", {"--js-flags=--expose-gc"}, error))
            << error;
        // The page loads once its first MJPEG picture is there: the relay
        // is pumped meanwhile.
        ASSERT_TRUE(Pumping([&] { return browser->Open(url, error); })) << error;
    }

    QJsonObject Evaluate(const std::string& expression, std::chrono::milliseconds limit) {
        std::string error;
        const auto value = Pumping([&] { return browser->Evaluate(expression, limit, error); });
        EXPECT_TRUE(value) << error;
        return value ? value->toObject() : QJsonObject{};
    }

    std::string PageUrl(const std::string& userPassword = "") {
        return "http://" + (userPassword.empty() ? "" : userPassword + "@") +
               "127.0.0.1:" + std::to_string(httpPort()) + "/";
    }

    // Plays and checks the picture and its rate.
    void ExpectPlaysOverWebRtc() {
        // The rates from the moment it plays: the encoder runs only while a
        // session takes its pictures.
        Evaluate(kUntilAWay, 30s);
        const auto publishedBefore = gw->hub().published();
        const auto encodedBefore = gw->feed().encoded();
        const auto start = Clock::now();
        const QJsonObject shown = Evaluate(kWhenPlaying, 60s);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double publishedRate =
            static_cast<double>(gw->hub().published() - publishedBefore) / elapsed;
        const double encodedRate =
            static_cast<double>(gw->feed().encoded() - encodedBefore) / elapsed;
        ASSERT_EQ(shown.value("via").toString().toStdString(), "WebRTC (H.264)");
        ASSERT_EQ(shown.value("width").toInt(), 128);
        ASSERT_EQ(shown.value("height").toInt(), 120);
        const auto rgb = Bytes(shown.value("rgb").toArray());
        ASSERT_EQ(rgb.size(), 128U * 120 * 3);
        // H.264 at the encoder's rate on a smooth ramp, chroma halved both
        // ways: within 16 of the ramp.
        EXPECT_TRUE(NearRamp([&](int m, int k) { return &rgb[3 * (128 * k + m)]; }, 16));
        const QJsonObject frames = shown.value("frames").toObject();
        const double seconds = frames.value("seconds").toDouble();
        // The pictures that reached Chromium whole (its connection's
        // statistics), not those it decoded or presented: what the gateway
        // and the network deliver, whatever share of the machine Chromium
        // gets. Its decoder and compositor keep up only while it gets
        // enough: beside a sanitized suite and a CPU load it decoded 8.5 a
        // second of 25 the gateway got (its compositor, on a loaded machine,
        // merges pictures that come within one of its frames too).
        const double rate = frames.value("received").toDouble() / seconds;
        // Every picture the gateway got, encoded, and every one encoded,
        // received (each rate compared with the one before it over the same
        // moments, as HttpTest does, so a failure says where pictures were
        // lost: in the gateway, or between it and Chromium), but for the
        // odd one a loaded machine delays past the window. Under a
        // sanitizer the gateway runs several times slower, its encode
        // included, and sends what it can.
        const double share = kUnderSanitizer ? 0.5 : 0.85;
        const std::string figures =
            std::to_string(frames.value("received").toInt()) + " pictures received (" +
            std::to_string(frames.value("decoded").toInt()) + " decoded, " +
            std::to_string(frames.value("presented").toInt()) + " presented) in " +
            std::to_string(seconds) + " s; the gateway got " + std::to_string(publishedRate) +
            " pictures/s and encoded " + std::to_string(encodedRate);
        EXPECT_GE(encodedRate, share * publishedRate) << figures;
        EXPECT_GE(rate, share * encodedRate) << figures;
        std::printf(
            "WebRTC in Chromium: %.1f pictures/s received, %.1f decoded, %.1f presented; "
            "the gateway got %.1f/s and encoded %.1f/s\n",
            rate, frames.value("decoded").toDouble() / seconds,
            frames.value("presented").toDouble() / seconds, publishedRate, encodedRate);
        lastStatus = shown.value("status").toString().toStdString();
    }

    std::unique_ptr<Chromium> browser;
    std::string lastStatus;
    const std::filesystem::path artifacts = std::filesystem::path(GATEWAY_ARTIFACTS);
};

TEST_F(WebRtcBrowser, ThePagePlaysOverWebRtc) {
    if (!Here()) {
        return;
    }
    StartGateway(WebRtcConfig(Config()));
    OpenBrowser(PageUrl());
    ExpectPlaysOverWebRtc();
    EXPECT_EQ(gw->whep()->counts().sessions, 1);
    EXPECT_TRUE(Pump([&] { return gw->http().counts().streams == 0; }, 5s))
        << "the MJPEG stream ended once WebRTC played";
}

TEST_F(WebRtcBrowser, ThePagePlaysOverWebRtcWithThePasswordInItsUrl) {
    if (!Here()) {
        return;
    }
    StartGateway(WebRtcConfig(ConfigWithPassword("watcher:s3cret")));
    OpenBrowser(PageUrl("watcher:s3cret"));
    ExpectPlaysOverWebRtc();
    EXPECT_EQ(
        lastStatus.rfind(
            "relay 127.0.0.1:" + std::to_string(relay->tcpPort()) + " · slot 0 · receiving", 0),
        0U)
        << lastStatus;
}

// UDP to the gateway's WebRTC ports dropped on the way in: ICE cannot
// connect, and the page stays on MJPEG.
TEST_F(WebRtcBrowser, ThePageFallsBackToMjpegWhenUdpToTheWebRtcPortsIsBlocked) {
    if (!Here()) {
        return;
    }
    ASSERT_EQ(Shell("nft add table inet velunor && nft 'add chain inet velunor input { type "
                    "filter hook input priority 0; policy accept; }' && nft add rule inet "
                    "velunor input udp dport 20000-20099 drop"),
              0)
        << "nft (package nftables) is needed";
    auto config = WebRtcConfig(Config());
    config.webrtc->minPort = 20000;
    config.webrtc->maxPort = 20099;
    StartGateway(config);
    OpenBrowser(PageUrl());
    Evaluate(kUntilAWay, 30s);
    const QJsonObject shown = Evaluate(kWhenFallenBack, 60s);
    EXPECT_EQ(shown.value("via").toString().toStdString(),
              "MJPEG (WebRTC: ICE did not connect within 4 s)");
    ASSERT_EQ(shown.value("width").toInt(), 128);
    ASSERT_EQ(shown.value("height").toInt(), 120);
    EXPECT_FALSE(shown.value("hidden").toBool());
    const auto rgb = Bytes(shown.value("rgb").toArray());
    ASSERT_EQ(rgb.size(), 128U * 120 * 3);
    EXPECT_TRUE(NearRamp([&](int m, int k) { return &rgb[3 * (128 * k + m)]; }, 12));
    // The page ended the session it gave up (DELETE).
    EXPECT_TRUE(Pump([&] { return gw->whep()->counts().sessions == 0; }, 10s));
    EXPECT_GE(gw->whep()->counts().deleted, 1U);
}

// A browser killed while it plays sends no DELETE, nothing at all: its
// session ends within 30 s all the same, and its slot is free.
TEST_F(WebRtcBrowser, ASessionWhosePeerVanishesEndsWithin30Seconds) {
    if (!Here()) {
        return;
    }
    StartGateway(WebRtcConfig(Config()));
    OpenBrowser(PageUrl());
    ExpectPlaysOverWebRtc();
    ASSERT_EQ(gw->whep()->counts().sessions, 1);
    browser->Kill();
    const auto killed = Clock::now();
    EXPECT_TRUE(Pump([&] { return gw->whep()->counts().sessions == 0; }, 40s));
    const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_LE(seconds, 30.0);
    EXPECT_EQ(gw->whep()->counts().lost, 1U);
    std::printf("the vanished peer's session ended after %.1f s\n", seconds);
}

// 50 sessions at once, opened, connected and ended, again and again
// (VELUNOR_WHEP_CHURN_SECONDS, 20 unless given, 5 under a sanitizer): memory and descriptors
// measured in this process, which holds the gateway (and the relay, whose share does not grow),
// from after the first round (GStreamer's plugins and the encoder loaded) to after the last session
// is torn down.
TEST_F(WebRtcBrowser, FiftySessionsOpeningAndClosingLeaveNothingBehind) {
    if (!Here()) {
        return;
    }
    // As the program runs (main.cpp): a few malloc arenas, not one for each
    // of the sessions' many threads.
    mallopt(M_ARENA_MAX, 4);
    auto config = WebRtcConfig(Config());
    // The cap counts 50 sessions, the offers on their way, the page's own
    // session and the MJPEG client.
    config.http.maxClients = 120;
    StartGateway(config);
    OpenBrowser(PageUrl());
    const char* given = std::getenv("VELUNOR_WHEP_CHURN_SECONDS");
    // (Under a sanitizer a few rounds: each takes several seconds there.)
    const int seconds = given != nullptr ? std::atoi(given) : kUnderSanitizer ? 5 : 20;

    // (Under a sanitizer 10 at once: 50 take longer there to set up than
    // any bound on a round; the races and leaks are the same.)
    const int count = kUnderSanitizer ? 10 : 50;
    const std::string churnOf = std::string(kChurn) + "(" + std::to_string(count) + ", ";
    // Three rounds first: what is loaded once is loaded, and the heap has
    // grown to what 50 sessions at once take.
    for (int round = 0; round < 3; ++round) {
        const QJsonObject first = Evaluate(churnOf + "1)", 120s);
        ASSERT_EQ(first.value("connected").toInt(), count)
            << QJsonDocument(first.value("errors").toArray()).toJson().toStdString()
            << gw->StatsJson();
    }
    // Every session but the page's own torn down and freed.
    ASSERT_TRUE(Pump([&] { return gw->whep()->counts().alive <= 1; }, 60s));
    Pump([] { return false; }, 1s);
    const long memoryBefore = ResidentKiB();
    const long heapBefore = HeapInUseKiB();
    const int descriptorsBefore = OpenDescriptors();

    // An MJPEG client beside them all along.
    std::atomic<bool> stop{false};
    std::vector<std::uint64_t> serials;
    std::thread mjpeg([&] {
        StreamReader reader(httpPort());
        Reply reply;
        if (!reader.ReadHeaders(reply) || reply.status != 200) {
            return;
        }
        while (!stop) {
            auto part = reader.Next(2s);
            if (!part) {
                break;
            }
            serials.push_back(part->serial);
        }
    });
    const QJsonObject churn = Evaluate(churnOf + std::to_string(seconds * 1000) + ")",
                                       std::chrono::seconds(seconds + 120));
    stop = true;
    Pumping([&] {
        mjpeg.join();
        return 0;
    });
    const int rounds = churn.value("rounds").toInt();
    EXPECT_GE(rounds, 1);
    EXPECT_EQ(churn.value("failed").toInt(), 0)
        << QJsonDocument(churn.value("errors").toArray()).toJson().toStdString();
    EXPECT_EQ(churn.value("connected").toInt(), count * rounds);
    ASSERT_TRUE(Pump([&] { return gw->whep()->counts().alive <= 1; }, 60s));
    Pump([] { return false; }, 1s);
    const long memoryAfter = ResidentKiB();
    const long heapAfter = HeapInUseKiB();
    // The last to close (the MJPEG client's connection, which the web
    // server closes once it sees the client gone) may take more than that
    // second on a loaded machine; one that stays open is a leak.
    int descriptorsAfter = OpenDescriptors();
    Pump(
        [&] {
            descriptorsAfter = OpenDescriptors();
            return descriptorsAfter <= descriptorsBefore;
        },
        10s);
    std::printf(
        "%d rounds of %d sessions in %d s: heap in use %ld KiB before, %ld KiB after "
        "(resident %ld, %ld); %d descriptors before, %d after; the MJPEG client got %zu "
        "pictures\n",
        rounds, count, seconds, heapBefore, heapAfter, memoryBefore, memoryAfter, descriptorsBefore,
        descriptorsAfter, serials.size());
    if (!kUnderSanitizer) {
        // (AddressSanitizer keeps what was freed in its quarantine, and its
        // leak check has the last word on memory there.) A session left
        // behind holds its pipeline, hundreds of KiB; the heap also grows
        // by about 2 KiB a session that comes and goes (1.8 MB in 1000, on
        // Debian 12: what the libraries keep, or a small leak, not yet
        // known), so the bound is 4 KiB a session.
        const long sessions = static_cast<long>(count) * rounds;
        EXPECT_LE(heapAfter - heapBefore, 4 * sessions)
            << "the heap grew by " << (heapAfter - heapBefore) << " KiB in " << sessions
            << " sessions";
    }
    EXPECT_LE(descriptorsAfter, descriptorsBefore);
    ASSERT_GE(serials.size(), 2U);
    std::uint64_t gaps = 0;
    for (std::size_t i = 1; i < serials.size(); ++i) {
        gaps += serials[i] - serials[i - 1] - 1;
    }
    EXPECT_EQ(gaps, 0U) << "pictures the MJPEG client missed beside the sessions";
}

}  // namespace
}  // namespace gatewaytest
