// The gateway's RTSP server against clients that mean harm or only do
// things in an order of their own, each with an honest viewer playing
// beside them: the viewer keeps about the camera's rate (its pictures
// counted against those the gateway published over the same time, a
// generous share rather than a rate), and the intruder gets no more than
// it should: every request asks for the password when one is set, a
// session is known only on its own connection, connections are capped and
// an idle one is closed.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

#include "tests/faults/kit/Sanitizers.h"
#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/RtspClient.h"
#include "tests/metrics/scrape/Scrape.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using velunor::faults::kUnderSanitizer;

constexpr const char* kUserPassword = "watcher:s3cret";

// The viewer's pictures and the gateway's over one stretch of time.
struct Share {
    int received = 0;
    std::uint64_t published = 0;
};

::testing::AssertionResult KeepsTheRate(const Share& share) {
    // A third of the pictures is far below what any machine delivers and
    // far above what a frozen or starved viewer gets (none, or one). Under
    // a sanitizer on a loaded machine the encoder falls behind and its
    // queue drops pictures: there a tenth, and three at least.
    const std::uint64_t fraction = kUnderSanitizer ? 10 : 3;
    if (share.published >= 5 && share.received >= 3 &&
        fraction * static_cast<std::uint64_t>(share.received) >= share.published) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the viewer got " << share.received << " of " << share.published << " pictures";
}

class RtspAttack : public GatewayRig {
protected:
    void StartRtsp(bool password, int maxClients = 64,
                   std::chrono::milliseconds firstRequest = 5s) {
        auto config = Config();
        gateway::RtspOptions rtsp = LoopbackRtsp();
        rtsp.maxClients = maxClients;
        rtsp.firstRequestTimeout = firstRequest;
        if (password) {
            rtsp.credentials = gateway::Credentials{"watcher", "s3cret"};
        }
        config.rtsp = rtsp;
        StartGateway(config);
    }
    std::uint16_t port() { return gw->rtsp()->port(); }
    std::string Url() { return "rtsp://127.0.0.1:" + std::to_string(port()) + gateway::kRtspPath; }

    // The gateway's /metrics (its web server asks for no password here).
    scrape::Scrape Metrics() {
        const Reply reply = Pumping([&] { return Get(httpPort(), "/metrics"); });
        scrape::Scrape s = scrape::Parse(reply.body);
        EXPECT_TRUE(s.ok()) << s.error;
        return s;
    }
    // Its RTSP refusals for `reason` ("cap", "auth").
    double Refused(const std::string& reason) {
        return Metrics().Value("velunor_gateway_refused_total{protocol=\"rtsp\",reason=\"" +
                               reason + "\"}");
    }

    // A viewer that plays, once it has its first pictures.
    std::unique_ptr<Viewer> StartViewer(const std::optional<std::string>& userPassword) {
        auto viewer =
            Pumping([&] { return std::make_unique<Viewer>(port(), Url(), userPassword); });
        EXPECT_TRUE(viewer->playing()) << "status " << viewer->status();
        EXPECT_TRUE(Pump([&] { return viewer->pictures() >= 5; }, 30s))
            << "the viewer gets no picture";
        return viewer;
    }

    // What the viewer got while `work` ran (the relay pumped meanwhile).
    template <typename F>
    Share During(const Viewer& viewer, F work) {
        const int received = viewer.pictures();
        const auto published = gw->hub().published();
        Pumping(std::move(work));
        return {viewer.pictures() - received, gw->hub().published() - published};
    }
};

// Clients that each made the server build a second pipeline, which froze
// every other viewer: what each one does on its own connection.
struct Intruder {
    const char* name;
    std::function<void(RtspConnection&, const std::string& url)> act;
};

const Intruder kIntruders[] = {
    {"a SETUP without DESCRIBE, then PLAY",
     [](RtspConnection& c, const std::string& url) {
         const Reply setup = c.Request("SETUP", url + "/stream=0", kTcpTransport);
         EXPECT_EQ(setup.status, 200) << setup.headers;
         const Reply play =
             c.Request("PLAY", url, "Session: " + SessionId(setup.Header("Session")) + "\r\n");
         EXPECT_EQ(play.status, 200) << play.headers;
         EXPECT_GT(c.CountPictures(3s), 0) << "the intruder plays too";
     }},
    {"a player whose URL has a query",
     [](RtspConnection& c, const std::string& url) {
         const Reply describe = c.Request("DESCRIBE", url + "?transport=tcp");
         ASSERT_EQ(describe.status, 200) << describe.headers;
         const Reply setup =
             c.Request("SETUP", describe.Header("Content-Base") + "stream=0", kTcpTransport);
         ASSERT_EQ(setup.status, 200) << describe.headers << setup.headers;
         const Reply play = c.Request("PLAY", describe.Header("Content-Base"),
                                      "Session: " + SessionId(setup.Header("Session")) + "\r\n");
         EXPECT_EQ(play.status, 200) << play.headers;
         EXPECT_GT(c.CountPictures(3s), 0) << "the intruder plays too";
     }},
    {"a SETUP answered 461",
     [](RtspConnection& c, const std::string& url) {
         EXPECT_EQ(c.Request("SETUP", url + "/stream=0", "Transport: RTP/XYZ;unicast\r\n").status,
                   461);
         std::this_thread::sleep_for(1500ms);
     }},
    {"a SETUP whose Transport repeats RTP/AVP; 2000 times",
     [](RtspConnection& c, const std::string& url) {
         std::string transport = "Transport: ";
         for (int i = 0; i < 2000; ++i) {
             transport += "RTP/AVP;";
         }
         EXPECT_NE(c.Request("SETUP", url + "/stream=0", transport + "\r\n").status, 200);
         std::this_thread::sleep_for(1500ms);
     }},
};

TEST_F(RtspAttack, IntrudersLeaveThePlayingViewerItsPicturesWhileThereAndAfter) {
    StartRtsp(false);
    const auto viewer = StartViewer(std::nullopt);
    ASSERT_TRUE(viewer->playing());
    for (const Intruder& intruder : kIntruders) {
        SCOPED_TRACE(intruder.name);
        const Share there = During(*viewer, [&] {
            RtspConnection connection(port());
            ASSERT_TRUE(connection.connected());
            intruder.act(connection, Url());
        });
        EXPECT_TRUE(KeepsTheRate(there)) << "while the intruder was there";
        const Share after = During(*viewer, [] { std::this_thread::sleep_for(2s); });
        EXPECT_TRUE(KeepsTheRate(after)) << "after the intruder left";
        std::cout << intruder.name << ": the viewer got " << there.received << " of "
                  << there.published << " pictures while it was there, " << after.received << " of "
                  << after.published << " after\n";
    }
}

TEST_F(RtspAttack, EveryRequestAsksForThePasswordOptionsToo) {
    StartRtsp(true);
    const std::string url = Url();
    for (const char* method : {"OPTIONS", "DESCRIBE", "GET_PARAMETER", "SETUP"}) {
        SCOPED_TRACE(method);
        const Reply reply = Pumping([&] {
            RtspConnection c(port());
            return c.Request(method, std::string(method) == "SETUP" ? url + "/stream=0" : url,
                             std::string(method) == "SETUP" ? kTcpTransport : "");
        });
        EXPECT_EQ(reply.status, 401) << reply.headers;
        EXPECT_EQ(reply.Header("WWW-Authenticate").rfind("Basic ", 0), 0U) << reply.headers;
    }
    const Reply right = Pumping([&] {
        RtspConnection c(port());
        return c.Request("OPTIONS", url, "", std::string(kUserPassword));
    });
    EXPECT_EQ(right.status, 200) << right.headers;
    const Reply wrong = Pumping([&] {
        RtspConnection c(port());
        return c.Request("OPTIONS", url, "", std::string("watcher:wrong"));
    });
    EXPECT_EQ(wrong.status, 401) << wrong.headers;
    EXPECT_EQ(Refused("auth"), 5) << "each request answered 401 is counted";
    EXPECT_EQ(Refused("cap"), 0);
}

TEST_F(RtspAttack, ASessionIsKnownOnlyOnItsOwnConnectionPasswordOrNot) {
    StartRtsp(true);
    const auto viewer = StartViewer(std::string(kUserPassword));
    ASSERT_TRUE(viewer->playing());
    const std::string session = "Session: " + viewer->session() + "\r\n";
    for (const char* method : {"PLAY", "PAUSE", "GET_PARAMETER", "SET_PARAMETER", "TEARDOWN"}) {
        for (const bool withPassword : {false, true}) {
            SCOPED_TRACE(std::string(method) + (withPassword ? " with" : " without") +
                         " the password");
            const Reply reply = Pumping([&] {
                RtspConnection c(port());
                const auto password =
                    withPassword ? std::optional<std::string>(kUserPassword) : std::nullopt;
                return c.Request(method, Url(), session, password);
            });
            // With the password, the session is not one of this
            // connection's. Without it, the library looks the session up
            // before the password: none is found on a connection of its own
            // (454), or the password is asked for (401); either refuses.
            if (withPassword) {
                EXPECT_EQ(reply.status, 454) << reply.headers;
            } else {
                EXPECT_TRUE(reply.status == 454 || reply.status == 401) << reply.headers;
            }
        }
    }
    const Share after = During(*viewer, [] { std::this_thread::sleep_for(2s); });
    EXPECT_TRUE(KeepsTheRate(after)) << "the viewer's session was touched";
}

TEST_F(RtspAttack, ConnectionsBeyondTheCapAreClosedAndIdleOnesAfterTheirTime) {
    // Four connections at most; one that makes no accepted request within
    // a second is closed. The playing viewer is one of the four, and stays.
    StartRtsp(false, 4, 1s);
    const auto viewer = StartViewer(std::nullopt);
    ASSERT_TRUE(viewer->playing());
    std::vector<std::unique_ptr<RtspConnection>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RtspConnection>(port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    ASSERT_TRUE(Pump([&] { return gw->rtsp()->clients() == 4; }, 30s)) << gw->rtsp()->clients();
    const bool refused = Pumping([&] {
        RtspConnection beyond(port());
        return beyond.ClosedByServer(15s);
    });
    EXPECT_TRUE(refused) << "a fifth connection was kept";
    EXPECT_EQ(Refused("cap"), 1) << "the fifth connection is counted";
    // Half a request, then nothing more: not a request.
    ASSERT_TRUE(idle[0]->SendRaw("OPTIONS " + Url() + " RTSP/1.0\r\nCSeq: 1\r\n"));
    const Share meanwhile = During(*viewer, [&] {
        for (const auto& connection : idle) {
            EXPECT_TRUE(connection->ClosedByServer(15s)) << "an idle connection was kept";
        }
    });
    EXPECT_TRUE(KeepsTheRate(meanwhile));
    ASSERT_TRUE(Pump([&] { return gw->rtsp()->clients() == 1; }, 30s)) << gw->rtsp()->clients();
    // The one left plays: one RTSP client, and H.264 pictures encoded for it.
    const int played = viewer->pictures();  // before the scrape: it goes on counting
    const scrape::Scrape s = Metrics();
    EXPECT_EQ(s.Value("velunor_gateway_clients{kind=\"rtsp\"}"), 1);
    const double h264 = s.Value("velunor_gateway_pictures_encoded_total{codec=\"h264\"}");
    EXPECT_GE(h264, played);
    EXPECT_LE(h264, static_cast<double>(gw->hub().published()));
    const Reply again = Pumping([&] {
        RtspConnection c(port());
        return c.Request("OPTIONS", Url());
    });
    EXPECT_EQ(again.status, 200) << "room again once the idle ones are gone";
}

}  // namespace
}  // namespace gatewaytest
