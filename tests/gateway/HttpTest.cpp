// The gateway's web server against the real relay in process: the exact
// ramp in /snapshot.png, JPEGs at the camera's rate in /stream.mjpg, the
// figures in /stats.json, basic authentication, the cap on clients, and
// many clients of which one never reads.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using HttpGateway = GatewayRig;
using velunor::faults::kUnderSanitizer;

TEST_F(HttpGateway, SnapshotPngHoldsTheExactRampAndJpegIsClose) {
    StartGateway();
    // Get blocks, and the relay only moves while the main thread pumps it, so each request runs
    // through Pumping.
    const Reply png = Pumping([&] { return Get(httpPort(), "/snapshot.png"); });
    ASSERT_EQ(png.status, 200) << png.headers;
    EXPECT_EQ(png.Header("Content-Type"), "image/png");
    int width = 0;
    int height = 0;
    const auto rgb = DecodePng(png.body.data(), png.body.size(), width, height);
    // The size is settled first because IsRamp reads 128 x 120 x 3 bytes without a length of its
    // own; a failed decode leaves the size wrong or the vector empty.
    ASSERT_EQ(width, 128);
    ASSERT_EQ(height, 120);
    EXPECT_TRUE(IsRamp(rgb.data()));

    const Reply jpg = Pumping([&] { return Get(httpPort(), "/snapshot.jpg"); });
    ASSERT_EQ(jpg.status, 200) << jpg.headers;
    EXPECT_EQ(jpg.Header("Content-Type"), "image/jpeg");
    const auto decoded =
        DecodeJpeg(std::vector<std::uint8_t>(jpg.body.begin(), jpg.body.end()), width, height);
    ASSERT_EQ(width, 128);
    ASSERT_EQ(height, 120);
    // PNG is lossless and is compared exactly; JPEG is not, so each sampled channel may be off by
    // 8. The lambda maps column m of row k to its place in rows of 128 pixels.
    EXPECT_TRUE(NearRamp([&](int m, int k) { return &decoded[3 * (128 * k + m)]; }, 8));
}

// The rate is the one at which new pictures reach the gateway, compared over
// the same seconds: the relay and its camera run in this process, and on a
// loaded machine the relay's tick (pumped by this test's main thread) sends
// fewer new pictures than the camera makes. That is the relay's to keep; the
// gateway's is to pass on every one it gets, which is what this measures.
TEST_F(HttpGateway, StreamGivesEveryNewPictureAsAJpegAtTheCamerasRate) {
    StartGateway();
    std::uint64_t firstPictures = 0;  // the viewer's new pictures at the first part and the last
    std::uint64_t lastPictures = 0;
    std::uint64_t madeFirst = 0;  // the camera's frames, likewise
    std::uint64_t madeLast = 0;
    const auto parts = Pumping([&] {
        StreamReader reader(httpPort());
        Reply reply;
        EXPECT_TRUE(reader.ReadHeaders(reply));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("Content-Type"),
                  std::string("multipart/x-mixed-replace; boundary=") + gateway::kBoundary);
        std::vector<Part> got;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            auto part = reader.Next();
            if (!part) {
                break;
            }
            // The serial of a part is the gateway's count of new pictures:
            // compare them with the viewer's, as of this part.
            lastPictures = gw->viewer().stats.pictures;
            madeLast = camera.FramesMade();
            if (got.empty()) {
                firstPictures = lastPictures;
                madeFirst = madeLast;
            }
            got.push_back(std::move(*part));
        }
        return got;
    });
    ASSERT_GE(parts.size(), 2U);
    const double seconds =
        std::chrono::duration<double>(parts.back().received - parts.front().received).count();
    const double rate = static_cast<double>(parts.size() - 1) / seconds;
    const double arriving = static_cast<double>(lastPictures - firstPictures) / seconds;
    const std::string figures =
        std::to_string(parts.size()) + " pictures in " + std::to_string(seconds) + " s; " +
        std::to_string(lastPictures - firstPictures) + " new ones arrived, the camera made " +
        std::to_string(madeLast - madeFirst);
    // Every picture that arrived, give or take the one in flight at each end.
    EXPECT_NEAR(rate, arriving, 2.0 / seconds) << figures;
    // And a camera's rate: at most its 30 a second (on an idle machine, 30).
    EXPECT_LE(rate, 31.0) << figures;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        int width = 0;
        int height = 0;
        const auto rgb = DecodeJpeg(parts[i].jpeg, width, height);
        ASSERT_EQ(width, 128) << "part " << i;
        ASSERT_EQ(height, 120) << "part " << i;
        EXPECT_TRUE(NearRamp([&](int m, int k) { return &rgb[3 * (128 * k + m)]; }, 8))
            << "part " << i;
        if (i > 0) {
            EXPECT_EQ(parts[i].serial, parts[i - 1].serial + 1) << "a reading client misses none";
        }
    }
}

TEST_F(HttpGateway, StatsJsonHoldsTheViewersAndTheGatewaysFigures) {
    StartGateway();
    const Reply reply = Pumping([&] {
        std::this_thread::sleep_for(1100ms);  // a whole second of pictures
        return Get(httpPort(), "/stats.json");
    });
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply.body), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << reply.body;
    const QJsonObject stats = doc.object();
    EXPECT_EQ(stats["relay"].toString().toStdString(),
              "127.0.0.1:" + std::to_string(relay->tcpPort()));
    EXPECT_EQ(stats["phase"].toString(), "receiving");
    EXPECT_EQ(stats["slot"].toInt(-1), 0);
    // A camera's rate, as the pictures reach the gateway: the relay in this
    // process sends fewer on a loaded machine (see the stream's test), and
    // the gateway publishes each one it gets (give or take the one being
    // handed on as the figures were read).
    EXPECT_LE(stats["picturesPerSecond"].toDouble(), 31.0) << reply.body;
    EXPECT_GT(stats["picturesPerSecond"].toDouble(), 0.0) << reply.body;
    EXPECT_NEAR(stats["published"].toDouble(), stats["pictures"].toDouble(), 1.0) << reply.body;
    EXPECT_GT(stats["frames"].toDouble(), stats["pictures"].toDouble());
    EXPECT_EQ(stats["http"].toObject()["clients"].toInt(), 1) << "this request";
    EXPECT_EQ(stats["viewers"].toInt(), 0) << "viewers watch a stream; this request is none";
    EXPECT_FALSE(stats["rtsp"].toObject()["enabled"].toBool());
}

TEST_F(HttpGateway, PageAndUnknownPaths) {
    StartGateway();
    const Reply page = Pumping([&] { return Get(httpPort(), "/"); });
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    // The page is checked by two marks only, the scaling style and the reference to the stream, so
    // the rest of it may change freely.
    EXPECT_NE(page.body.find("image-rendering: pixelated"), std::string::npos);
    EXPECT_NE(page.body.find("stream.mjpg"), std::string::npos);
    EXPECT_EQ(Pumping([&] { return Get(httpPort(), "/nothing"); }).status, 404);
}

TEST_F(HttpGateway, BasicAuthenticationOnEveryPath) {
    StartGateway(ConfigWithPassword("watcher:s3cret pass"));

    struct Case {
        std::optional<std::string> userPassword;
        int status;
    };
    const Case cases[] = {
        {std::nullopt, 401},           {"watcher:wrong", 401},
        {"watcher:s3cret pas", 401},    // a prefix of the password
        {"watcher:s3cret pass!", 401},  // the password and more
        {"other:s3cret pass", 401},    {"watcher:s3cret pass", 200},
    };
    // Each case from an address of its own: a wrong password slows its own
    // address down (HttpFaults), not the next case's.
    int host = 10;
    for (const char* path : {"/", "/snapshot.png", "/snapshot.jpg", "/stats.json", "/metrics"}) {
        for (const Case& c : cases) {
            const std::string from = "127.0.0." + std::to_string(host++);
            const Reply reply =
                Pumping([&] { return Get(httpPort(), path, c.userPassword, 5s, from.c_str()); });
            EXPECT_EQ(reply.status, c.status) << path << " " << c.userPassword.value_or("(none)");
            if (c.status == 401) {
                EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"Velunor\"") << path;
                EXPECT_EQ(reply.body.find("s3cret"), std::string::npos);
            }
        }
    }
    // The scheme's name in any case, as RTSP takes it; another scheme is no password.
    const std::string encoded = BasicAuthorization("watcher:s3cret pass").substr(6);
    for (const auto& [name, status] : {std::pair{"basic", 200}, std::pair{"BASIC", 200},
                                       std::pair{"bAsIc", 200}, std::pair{"Bearer", 401}}) {
        const std::string scheme = name;  // a lambda may not take a structured binding (clang 14)
        const Reply reply = Pumping([&] {
            return Exchange(httpPort(), std::string("GET /stats.json HTTP/1.0\r\nAuthorization: ") +
                                            scheme + " " + encoded + "\r\n\r\n");
        });
        EXPECT_EQ(reply.status, status) << scheme;
    }
    // The stream too.
    const int status = Pumping([&] {
        StreamReader reader(httpPort(), "/stream.mjpg", 0, std::string("watcher:s3cret pass"));
        Reply reply;
        reader.ReadHeaders(reply);
        return reader.Next().has_value() ? reply.status : -reply.status;
    });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Pumping([&] { return Get(httpPort(), "/stream.mjpg"); }).status, 401);
}

TEST_F(HttpGateway, ClientsBeyondTheCapGet503AndClosedClientsFreeTheirPlace) {
    auto config = Config();
    config.http.maxClients = 3;
    StartGateway(config);
    Pumping([&] {
        auto streams = OpenStreams(3);
        const Reply refused = Get(httpPort(), "/snapshot.jpg");
        EXPECT_EQ(refused.status, 503);
        EXPECT_NE(refused.body.find("at most 3"), std::string::npos) << refused.body;
        streams.clear();  // the three close
        WaitFor([&] { return gw->http().counts().clients == 0; }, 5s);
        EXPECT_EQ(gw->http().counts().clients, 0);
        EXPECT_EQ(gw->http().counts().streams, 0);
        EXPECT_EQ(Get(httpPort(), "/snapshot.jpg").status, 200);
        return 0;
    });
    EXPECT_EQ(gw->http().counts().refused, 1U);
}

TEST_F(HttpGateway, TheDefaultCapServesSixtyFourClientsAndRefusesTheNext) {
    StartGateway();  // --max-clients 64 unless given
    Pumping([&] {
        const auto streams = OpenStreams(64);
        EXPECT_EQ(Get(httpPort(), "/stats.json").status, 503);
        for (auto& stream : streams) {
            EXPECT_TRUE(stream->Next().has_value()) << "every one of them streams";
        }
        return 0;
    });
}

TEST_F(HttpGateway, FiftyClientsOneNeverReadingTheOthersGetEveryPicture) {
    StartGateway();
    constexpr int kReaders = 49;
    struct Seen {
        std::vector<std::uint64_t> serials;
        bool started = false;
    };
    std::vector<Seen> seen(kReaders);
    const auto framesBefore = gw->viewer().stats.frames;
    const auto ticksBefore = relay->ticks();
    const auto publishedBefore = gw->hub().published();
    Pumping([&] {
        // The one that never reads: a small receive buffer, filled at once.
        StreamReader stuck(httpPort(), "/stream.mjpg", 4096);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kReaders; ++i) {
            threads.emplace_back([&, i] {
                StreamReader reader(httpPort());
                Reply reply;
                seen[i].started = reader.ReadHeaders(reply) && reply.status == 200;
                ++ready;
                const auto end = std::chrono::steady_clock::now() + 4s;
                while (std::chrono::steady_clock::now() < end) {
                    auto part = reader.Next();
                    if (!part) {
                        break;
                    }
                    seen[i].serials.push_back(part->serial);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // The one that never read took what its buffers hold (a few dozen
        // pictures, whatever the rate) and nothing since: it falls behind by
        // every picture that comes.
        const auto slowest1 = gw->http().counts().slowest;
        const auto published1 = gw->hub().published();
        // Ten more pictures, or the comparison below would hold with none.
        EXPECT_TRUE(WaitFor([&] { return gw->hub().published() >= published1 + 10; }))
            << "no new pictures came";
        const auto slowest2 = gw->http().counts().slowest;
        const auto published2 = gw->hub().published();
        EXPECT_GT(slowest1, 0U);
        EXPECT_NEAR(static_cast<double>(slowest2 - slowest1),
                    static_cast<double>(published2 - published1), 2.0)
            << "the stuck client took pictures still";
        // Closed clients free their place: only the stuck one is left.
        WaitFor([&] { return gw->http().counts().streams <= 1; }, 3s);
        EXPECT_EQ(gw->http().counts().streams, 1);
        return 0;
    });
    const auto published = gw->hub().published() - publishedBefore;
    const auto ticks = relay->ticks() - ticksBefore;
    const auto frames = gw->viewer().stats.frames - framesBefore;
    // About 4 s of a 30 fps camera; on a loaded machine the relay in this
    // process sends fewer new pictures (its tick is pumped by this test's
    // main thread; under a sanitizer and load, 6 a second were seen), which
    // is the relay's to keep: here the gateway passes on every one.
    EXPECT_GE(published, 10U) << "in about 4 s; the relay ticked " << ticks << " times";
    // Every picture, in order. Under a sanitizer, 49 reading threads cannot
    // all keep up with 30 pictures a second: a few may be skipped there
    // (the reader is then slow, which is what skipping is for).
    for (int i = 0; i < kReaders; ++i) {
        ASSERT_TRUE(seen[i].started) << "client " << i;
        ASSERT_GE(seen[i].serials.size(), published / 2)
            << "client " << i << " of " << published << " published";
        std::uint64_t missed = 0;
        for (std::size_t j = 1; j < seen[i].serials.size(); ++j) {
            ASSERT_GT(seen[i].serials[j], seen[i].serials[j - 1]) << "client " << i;
            missed += seen[i].serials[j] - seen[i].serials[j - 1] - 1;
        }
        EXPECT_LE(missed, kUnderSanitizer ? seen[i].serials.size() / 5 : 0U)
            << "client " << i << " missed pictures";
    }
    // The gateway's slot keeps up: it took the relay's frames as they came.
    EXPECT_GE(static_cast<double>(frames),
              (kUnderSanitizer ? 0.8 : 0.95) * static_cast<double>(ticks))
        << frames << " frames of " << ticks << " ticks";
}

}  // namespace
}  // namespace gatewaytest
