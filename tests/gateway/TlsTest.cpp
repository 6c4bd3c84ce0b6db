// The gateway over TLS against the real relay in process: the page and the
// exact picture over HTTPS to curl, and H.264 over RTSPS to ffprobe and to
// GStreamer's client, both checking the self-signed certificate made here;
// plain HTTP and RTSP on the same ports get nothing; a stored password is
// asked for over both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/RtspWatch.h"
#include "tests/gateway/TlsKit.h"
#include "tools/gateway/lib/Credentials.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

class TlsGateway : public GatewayRig {
protected:
    void SetUp() override {
        GatewayRig::SetUp();
        certificate = MakeCertificate(dir, "server", "a1b2");
        ASSERT_FALSE(certificate.key.empty());
    }

    gateway::GatewayConfig TlsConfig() const {
        auto config = Config();
        config.rtsp = LoopbackRtsp();
        // Long enough for a sanitized client on a loaded machine to end its
        // handshake and send its first request (1 s cut the verifying
        // client's handshake off under ASan beside a load); short enough
        // for the cases that wait for the close.
        config.rtsp->firstRequestTimeout = 15s;
        std::string error;
        config.tls = gateway::ReadTlsFiles(certificate.certificate.string(),
                                           certificate.key.string(), error);
        EXPECT_TRUE(config.tls) << error;
        return config;
    }

    // curl's exit status and output for `url`, trusting `ca`.
    static Ran Curl(const std::string& url, const std::filesystem::path& ca,
                    const std::string& options = "") {
        return Pumping([&] {
            return RunShell("curl -sS --max-time 10 --cacert " + ShellWord(ca.string()) + " " +
                            options + " " + ShellWord(url) + " 2>/dev/null");
        });
    }

    std::string HttpsUrl(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(httpPort()) + path;
    }
    std::string RtspUrl(const char* scheme) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(gw->rtsp()->port()) +
               gateway::kRtspPath;
    }

    ScratchDir dir{"velunor-gateway-tls"};
    TestCertificate certificate;
};

TEST_F(TlsGateway, HttpsServesThePageAndTheExactPictureToAClientThatChecksTheCertificate) {
    StartGateway(TlsConfig());
    const Ran page = Curl(HttpsUrl("/"), certificate.certificate, "-o /dev/null -w %{http_code}");
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.out, "200");

    const auto png = dir / "snapshot.png";
    ASSERT_EQ(
        Curl(HttpsUrl("/snapshot.png"), certificate.certificate, "-o " + ShellWord(png.string()))
            .status,
        0);
    std::ifstream in(png, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string bytes = read.str();
    int width = 0;
    int height = 0;
    const auto rgb = DecodePng(bytes.data(), bytes.size(), width, height);
    ASSERT_EQ(width, 128);
    EXPECT_TRUE(IsRamp(rgb.data()));
    EXPECT_EQ(PeerSerial(httpPort()), "a1b2");

    // A client that trusts another certificate refuses this one (curl's
    // status 60), and plain HTTP on the port gets no answer.
    const TestCertificate other = MakeCertificate(dir, "other", "99");
    EXPECT_EQ(Curl(HttpsUrl("/"), other.certificate).status, 60);
    const Ran plain = Curl("http://127.0.0.1:" + std::to_string(httpPort()) + "/",
                           certificate.certificate, "-o /dev/null -w %{http_code}");
    EXPECT_NE(plain.status, 0);
    EXPECT_NE(plain.out, "200");
}

TEST_F(TlsGateway, RtspsPlaysTheRampToFfprobeAndToAClientThatChecksTheCertificate) {
    StartGateway(TlsConfig());
    const Ran probe = Pumping([&] {
        return RunShell(
            "ffprobe -v error -rtsp_transport tcp -show_entries "
            "stream=codec_name,width,height -of csv=p=0 " +
            ShellWord(RtspUrl("rtsps")) + " 2>&1");
    });
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_EQ(probe.out, "h264,128,120\n");
    EXPECT_EQ(PeerSerial(gw->rtsp()->port()), "a1b2");

    RtspWatch verified(RtspUrl("rtsps"), "", certificate.certificate.string());
    EXPECT_TRUE(Pump([&] { return verified.Poll() >= 5 || verified.failed(); }, kRtspPlayLimit));
    ASSERT_FALSE(verified.failed()) << verified.error();
    ASSERT_EQ(verified.last().size(), 128U * 120U * 3U);
    EXPECT_TRUE(NearRamp([&](int m, int k) { return &verified.last()[3 * (128 * k + m)]; }, 16));

    // A request in the clear is no TLS handshake: it is never answered.
    const std::string plain = Pumping([&] {
        return PlainReply(gw->rtsp()->port(),
                          "OPTIONS " + RtspUrl("rtsp") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 2s);
    });
    EXPECT_EQ(plain.find("RTSP/1.0"), std::string::npos) << plain;

    // A connection that never ends its handshake is closed at the
    // first-request timeout, as a plain one is (it stayed open).
    for (const std::string& sent : {std::string(), std::string("\x16\x03\x01\x00\x10", 5)}) {
        EXPECT_TRUE(Pumping([&] { return ClosesWithin(gw->rtsp()->port(), sent, kRtspPlayLimit); }))
            << sent.size() << " bytes of a handshake";
    }
}

TEST_F(TlsGateway, AStoredPasswordIsAskedForOverBothAndTheRightOneOpensThem) {
    std::string error;
    const auto hash = gateway::HashPassword("over tls", error, 1);
    ASSERT_TRUE(hash) << error;
    const gateway::Credentials credentials{"watcher", *hash, true};
    auto config = TlsConfig();
    config.http.credentials = credentials;
    config.rtsp->credentials = credentials;
    StartGateway(config);

    // The right password first: a wrong one slows its address down.
    const std::string status = "-o /dev/null -w %{http_code}";
    for (const auto& [userPassword, code] :
         {std::pair<std::string, const char*>{"watcher:over tls", "200"},
          {"", "401"},
          {"watcher:over TLS", "401"}}) {
        const std::string as = userPassword.empty() ? "" : " -u " + ShellWord(userPassword);
        EXPECT_EQ(Curl(HttpsUrl("/snapshot.jpg"), certificate.certificate, status + as).out, code)
            << userPassword;
    }

    RtspWatch right(RtspUrl("rtsps"), "watcher:over tls", certificate.certificate.string());
    EXPECT_TRUE(Pump([&] { return right.Poll() >= 3 || right.failed(); }, kRtspPlayLimit));
    EXPECT_FALSE(right.failed()) << right.error();
    RtspWatch none(RtspUrl("rtsps"), "", certificate.certificate.string());
    EXPECT_TRUE(Pump([&] { return none.Poll() > 0 || none.failed(); }, kRtspPlayLimit));
    EXPECT_TRUE(none.failed());
    EXPECT_EQ(none.Poll(), 0);
}

}  // namespace
}  // namespace gatewaytest
