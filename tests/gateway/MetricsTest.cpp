// The gateway's /metrics scraped as Prometheus would: every line keeps the
// text format (the strict reader of tests/metrics), every family has its
// HELP and TYPE, and the figures match what the clients saw.
#include <gtest/gtest.h>

#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"
#include "tests/metrics/scrape/Scrape.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using HttpMetrics = GatewayRig;

TEST_F(HttpMetrics, AScrapeParsesAndMatchesWhatTheClientsSaw) {
    auto config = ConfigWithPassword("watcher:right");
    config.http.maxClients = 3;
    StartGateway(config);
    const std::string user = "watcher:right";

    std::uint64_t bytesSeen = 0;
    std::uint64_t newestSeen = 0;
    const Reply scraped = Pumping([&] {
        // Asked for the password like every path (one refusal for want of it).
        EXPECT_EQ(Get(httpPort(), "/metrics").status, 401);
        // Three streams take the cap: the next request is refused for it.
        std::vector<std::unique_ptr<StreamReader>> streams;
        for (int i = 0; i < 3; ++i) {
            streams.push_back(std::make_unique<StreamReader>(httpPort(), "/stream.mjpg", 0, user));
            Reply reply;
            EXPECT_TRUE(streams.back()->ReadHeaders(reply));
            EXPECT_EQ(reply.status, 200);
            bytesSeen += reply.headers.size();
            for (int k = 0; k < 10; ++k) {
                const auto part = streams.back()->Next();
                EXPECT_TRUE(part.has_value());
                if (part) {
                    bytesSeen += part->jpeg.size();
                    newestSeen = std::max(newestSeen, part->serial);
                }
            }
        }
        EXPECT_EQ(Get(httpPort(), "/metrics", user).status, 503);
        streams.pop_back();  // room for the scrape: two stream on
        // Until the server has seen the third go.
        WaitFor([&] { return gw->http().counts().streams == 2; }, 5s);
        return Get(httpPort(), "/metrics", user);
    });
    ASSERT_EQ(scraped.status, 200) << scraped.body;
    EXPECT_EQ(scraped.Header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0U)
        << scraped.Header("Content-Type");

    const scrape::Scrape s = scrape::Parse(scraped.body);
    ASSERT_TRUE(s.ok()) << s.error << "\n" << scraped.body;
    for (const auto& [key, value] : s.samples) {
        const std::string family = key.substr(0, key.find('{'));
        EXPECT_EQ(s.types.count(family), 1U) << key << " has no TYPE";
        EXPECT_EQ(s.help.count(family), 1U) << key << " has no HELP";
    }
    EXPECT_EQ(s.Value("velunor_gateway_relay_up"), 1);
    EXPECT_EQ(s.Value("velunor_gateway_relay_phase{phase=\"receiving\"}"), 1);
    EXPECT_EQ(s.Value("velunor_gateway_relay_phase{phase=\"retrying\"}"), 0);
    EXPECT_EQ(s.Value("velunor_gateway_relay_slot"), 0);
    EXPECT_EQ(s.Value("velunor_gateway_relay_slots"), 8);
    EXPECT_EQ(s.Value("velunor_gateway_clients{kind=\"mjpeg\"}"), 2);
    EXPECT_EQ(s.Value("velunor_gateway_clients{kind=\"rtsp\"}"), 0);
    EXPECT_EQ(s.Value("velunor_gateway_clients{kind=\"webrtc\"}"), 0);
    EXPECT_EQ(s.Value("velunor_gateway_http_requests"), 3) << "two streams and this scrape";
    EXPECT_EQ(s.Value("velunor_gateway_refused_total{protocol=\"http\",reason=\"cap\"}"), 1);
    EXPECT_EQ(s.Value("velunor_gateway_refused_total{protocol=\"http\",reason=\"auth\"}"), 1);
    EXPECT_EQ(s.Value("velunor_gateway_refused_total{protocol=\"http\",reason=\"slowed\"}"), 0);
    // Every picture a client saw was encoded once; the gateway received it first.
    const double jpeg = s.Value("velunor_gateway_pictures_encoded_total{codec=\"jpeg\"}");
    EXPECT_GE(jpeg, static_cast<double>(newestSeen));
    EXPECT_LE(jpeg, static_cast<double>(gw->hub().published()));
    EXPECT_EQ(s.Value("velunor_gateway_pictures_encoded_total{codec=\"h264\"}"), 0) << "no RTSP";
    // The viewer's figures are published just after each picture is handed
    // on: the one being handed on may not be counted as received yet.
    EXPECT_GE(s.Value("velunor_gateway_pictures_received_total"), jpeg - 1);
    EXPECT_GE(s.Value("velunor_gateway_frames_received_total"),
              s.Value("velunor_gateway_pictures_received_total"));
    // The bodies sent hold at least the JPEGs the clients read (plus part
    // headers, the 401 and 503 texts).
    EXPECT_GE(s.Value("velunor_gateway_bytes_sent_total{protocol=\"http\"}"),
              static_cast<double>(bytesSeen) - 3 * 300.0);
    EXPECT_GE(s.Value("velunor_gateway_stream_parts_total{outcome=\"sent\"}"), 27);
}

}  // namespace
}  // namespace gatewaytest
