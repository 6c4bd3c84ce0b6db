// WHEP over HTTP against the gateway and the real relay in process, with a
// browser's offer cut down (no peer behind it: the sessions are answered
// and never connect): the answer, its session's URL and its end, the
// errors, CORS and its preflight, the password and the cap on clients; and
// an MJPEG client beside it all, given every picture.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

const std::string kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 108\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 "
    "70:D5:1C:B9:32:4F:6B:E9:D4:67:00:5A:90:68:65:FC:AC:EC:C5:E4:15:C8:55:70:FA:5E:F3:11:F9:8A:"
    "DB:4F\r\na=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
    "a=rtpmap:96 VP8/90000\r\na=rtpmap:108 H264/90000\r\n"
    "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";

// A request with a body, as written (HTTP/1.0: the server closes after it).
Reply Send(std::uint16_t port, const std::string& method, const std::string& path,
           const std::string& body = "", const std::string& type = "application/sdp",
           const std::string& userPassword = "") {
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!type.empty()) {
        request += "Content-Type: " + type + "\r\n";
    }
    if (!userPassword.empty()) {
        request += "Authorization: " + BasicAuthorization(userPassword) + "\r\n";
    }
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return Exchange(port, request, 15s);
}

class Whep : public GatewayRig {
protected:
    gateway::GatewayConfig WebRtc(gateway::GatewayConfig config) {
        config.webrtc.emplace();
        return config;
    }
};

TEST_F(Whep, AnOfferIsAnsweredWithEveryCandidateAndItsSessionEndsOnDelete) {
    StartGateway(WebRtc(Config()));
    const Reply answer = Pumping([&] { return Send(httpPort(), "POST", "/whep", kOffer); });
    ASSERT_EQ(answer.status, 201) << answer.headers << answer.body;
    EXPECT_EQ(answer.Header("Content-Type"), "application/sdp");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.Header("Access-Control-Expose-Headers"), "Location");
    const std::string where = answer.Header("Location");
    EXPECT_TRUE(std::regex_match(where, std::regex("/whep/[0-9a-f]{32}"))) << where;
    EXPECT_NE(answer.body.find("m=video"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("a=rtpmap:108 H264/90000"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("a=sendonly"), std::string::npos) << answer.body;
    // Every candidate (no trickle), on the web server's address only.
    EXPECT_NE(answer.body.find("a=candidate:"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("a=end-of-candidates"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(" TCP "), std::string::npos) << "UDP only: " << answer.body;
    for (std::size_t at = 0; (at = answer.body.find("a=candidate:", at)) != std::string::npos;
         ++at) {
        const std::string line = answer.body.substr(at, answer.body.find("\r\n", at) - at);
        EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
    }
    EXPECT_EQ(gw->whep()->counts().sessions, 1);

    const Reply second = Pumping([&] { return Send(httpPort(), "POST", "/whep", kOffer); });
    ASSERT_EQ(second.status, 201);
    EXPECT_NE(second.Header("Location"), where) << "each session its own id";

    const Reply patch = Pumping([&] { return Send(httpPort(), "PATCH", where, "a=candidate:1"); });
    EXPECT_EQ(patch.status, 405);
    EXPECT_EQ(patch.Header("Allow"), "DELETE, OPTIONS");
    EXPECT_EQ(patch.body, "no trickle ICE: every candidate is in the answer\n");

    const Reply ended = Pumping([&] { return Send(httpPort(), "DELETE", where, "", ""); });
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(ended.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(gw->whep()->counts().sessions, 1);
    const Reply again = Pumping([&] { return Send(httpPort(), "DELETE", where, "", ""); });
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "no such session\n");
    const Reply unknown = Pumping(
        [&] { return Send(httpPort(), "PATCH", "/whep/00000000000000000000000000000000", "x"); });
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(Pumping([&] { return Send(httpPort(), "GET", "/whep", "", ""); }).status, 405);
}

// Each bad request has its one-line reason; an MJPEG client beside them
// misses no picture, and a good offer after them all is answered.
TEST_F(Whep, BadOffersAreRefusedWithTheirReasonAndNothingElseIsDisturbed) {
    StartGateway(WebRtc(Config()));
    std::string noVideo = kOffer;
    noVideo.replace(noVideo.find("m=video"), 7, "m=audio");
    std::string noH264 = kOffer;
    noH264.replace(noH264.find("H264/90000"), 10, "VP9/90000");
    const struct {
        std::string body;
        std::string type;
        int status;
        std::string reason;
    } cases[] = {
        {kOffer, "text/plain", 415, "the offer must be application/sdp\n"},
        {kOffer, "", 415, "the offer must be application/sdp\n"},
        {std::string(70000, 'v'), "application/sdp", 413, "the offer is larger than 65536 bytes\n"},
        {"not sdp at all", "application/sdp", 400, "the offer is not an SDP session description\n"},
        {noVideo, "application/sdp", 400, "the offer has no video\n"},
        {noH264, "Application/SDP; charset=utf-8", 400,
         "the offer's video has no H.264 at a baseline profile in packetization mode 1\n"},
    };
    std::vector<std::uint64_t> serials;
    Pumping([&] {
        StreamReader mjpeg(httpPort());
        Reply reply;
        EXPECT_TRUE(mjpeg.ReadHeaders(reply));
        for (const auto& c : cases) {
            const Reply refused = Send(httpPort(), "POST", "/whep", c.body, c.type);
            EXPECT_EQ(refused.status, c.status) << c.reason;
            EXPECT_EQ(refused.body, c.reason);
            EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), "*") << c.reason;
            while (auto part = mjpeg.Next(0ms)) {
                serials.push_back(part->serial);
            }
        }
        for (int i = 0; i < 30; ++i) {
            if (auto part = mjpeg.Next()) {
                serials.push_back(part->serial);
            }
        }
        return 0;
    });
    EXPECT_EQ(gw->whep()->counts().sessions, 0);
    ASSERT_GE(serials.size(), 30U);
    for (std::size_t i = 1; i < serials.size(); ++i) {
        EXPECT_EQ(serials[i], serials[i - 1] + 1) << "a picture missed";
    }
    EXPECT_EQ(Pumping([&] { return Send(httpPort(), "POST", "/whep", kOffer); }).status, 201);
}

// A WHEP player from another origin: the preflight is answered without a
// password and with no data; the offer itself needs the password.
TEST_F(Whep, ThePreflightNeedsNoPasswordAndTheOfferDoes) {
    StartGateway(WebRtc(ConfigWithPassword("watcher:s3cret")));
    for (const char* path : {"/whep", "/whep/00000000000000000000000000000000"}) {
        const Reply preflight = Pumping([&] {
            return Exchange(
                httpPort(),
                std::string("OPTIONS ") + path +
                    " HTTP/1.0\r\nOrigin: http://player.example\r\n"
                    "Access-Control-Request-Method: POST\r\n"
                    "Access-Control-Request-Headers: authorization, content-type\r\n\r\n");
        });
        EXPECT_EQ(preflight.status, 204) << path;
        EXPECT_EQ(preflight.body, "") << path;
        EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_NE(preflight.Header("Access-Control-Allow-Headers").find("Authorization"),
                  std::string::npos);
        EXPECT_NE(preflight.Header("Access-Control-Allow-Methods")
                      .find(std::string(path) == "/whep" ? "POST" : "DELETE"),
                  std::string::npos);
    }
    const Reply asked = Pumping([&] { return Send(httpPort(), "POST", "/whep", kOffer); });
    EXPECT_EQ(asked.status, 401);
    EXPECT_EQ(asked.Header("Access-Control-Allow-Origin"), "*") << "the player may read the 401";
    EXPECT_EQ(gw->whep()->counts().sessions, 0);
    // Elsewhere OPTIONS is no preflight: the password first.
    EXPECT_EQ(Pumping([&] { return Send(httpPort(), "OPTIONS", "/", "", ""); }).status, 401);
    const Reply answered = Pumping([&] {
        return Send(httpPort(), "POST", "/whep", kOffer, "application/sdp", "watcher:s3cret");
    });
    EXPECT_EQ(answered.status, 201);
    const Reply unauthorisedDelete =
        Pumping([&] { return Send(httpPort(), "DELETE", answered.Header("Location"), "", ""); });
    EXPECT_EQ(unauthorisedDelete.status, 401);
    EXPECT_EQ(gw->whep()->counts().sessions, 1);
}

// The cap counts WebRTC sessions with the requests being served: past it
// an offer gets 503 (and so does any other request), a session's DELETE
// is let through, and frees its place at once.
TEST_F(Whep, TheCapOnClientsCountsTheSessions) {
    auto config = WebRtc(Config());
    config.http.maxClients = 2;
    StartGateway(config);
    // Each request, once answered, is a client no more (a moment after its
    // reply is out).
    const auto send = [&](const std::string& method, const std::string& path,
                          const std::string& body, const std::string& type) {
        const Reply reply = Pumping([&] { return Send(httpPort(), method, path, body, type); });
        EXPECT_TRUE(Pump([&] { return gw->http().counts().clients == 0; }));
        return reply;
    };
    const Reply first = send("POST", "/whep", kOffer, "application/sdp");
    ASSERT_EQ(first.status, 201);
    const Reply second = send("POST", "/whep", kOffer, "application/sdp");
    ASSERT_EQ(second.status, 201);
    const Reply third = send("POST", "/whep", kOffer, "application/sdp");
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(third.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(send("GET", "/stats.json", "", "").status, 503);
    EXPECT_EQ(send("DELETE", first.Header("Location"), "", "").status, 200)
        << "a DELETE frees a place: the cap never keeps it out";
    EXPECT_EQ(send("POST", "/whep", kOffer, "application/sdp").status, 201);
}

}  // namespace
}  // namespace gatewaytest
