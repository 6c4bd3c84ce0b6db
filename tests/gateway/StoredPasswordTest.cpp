// A password stored as its yescrypt hash, against the real relay in
// process: the right one opens every path (the page, the figures, the
// snapshots, the MJPEG stream, RTSP), any other is refused, and a copy of
// the credentials shares what has been checked.
#include <gtest/gtest.h>

#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"
#include "tests/gateway/RtspWatch.h"
#include "tools/gateway/lib/Credentials.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using StoredPassword = GatewayRig;

TEST_F(StoredPassword, TheRightPasswordOpensEveryPathAndNoOtherDoes) {
    // The lowest cost the format has: the test checks the comparison, not
    // the hash's strength.
    std::string error;
    const auto hash = gateway::HashPassword("s3cret pass", error, 1);
    ASSERT_TRUE(hash) << error;
    auto config = ConfigWithPassword("watcher:" + *hash);
    ASSERT_TRUE(config.http.credentials);
    ASSERT_TRUE(config.http.credentials->hashed);
    config.rtsp = LoopbackRtsp();
    config.rtsp->credentials = config.http.credentials;
    StartGateway(config);

    struct Case {
        std::optional<std::string> userPassword;
        int status;
    };
    const Case cases[] = {
        {"watcher:s3cret pass", 200}, {std::nullopt, 401},           {"watcher:wrong", 401},
        {"watcher:s3cret pas", 401},  {"watcher:s3cret pass!", 401}, {"other:s3cret pass", 401},
        {"watcher:" + *hash, 401},  // the hash is no password
    };
    // Each case from an address of its own: a wrong password slows its own
    // address down, not the next case's.
    int host = 10;
    for (const char* path : {"/", "/snapshot.png", "/snapshot.jpg", "/stats.json"}) {
        for (const Case& c : cases) {
            const std::string from = "127.0.0." + std::to_string(host++);
            const Reply reply =
                Pumping([&] { return Get(httpPort(), path, c.userPassword, 5s, from.c_str()); });
            EXPECT_EQ(reply.status, c.status) << path << " " << c.userPassword.value_or("(none)");
        }
    }
    for (const Case& c : {cases[0], cases[2]}) {
        const int status = Pumping([&] {
            StreamReader reader(httpPort(), "/stream.mjpg", 0, c.userPassword);
            Reply reply;
            reader.ReadHeaders(reply);
            return reply.status == 200 && !reader.Next().has_value() ? -200 : reply.status;
        });
        EXPECT_EQ(status, c.status) << "/stream.mjpg " << *c.userPassword;
    }

    const std::string url =
        "rtsp://127.0.0.1:" + std::to_string(gw->rtsp()->port()) + gateway::kRtspPath;
    RtspWatch right(url, "watcher:s3cret pass");
    EXPECT_TRUE(Pump([&] { return right.Poll() >= 3 || right.failed(); }, kRtspPlayLimit));
    EXPECT_FALSE(right.failed()) << right.error();
    for (const std::string wrong : {"watcher:wrong", "other:s3cret pass", ""}) {
        RtspWatch refused(url, wrong);
        EXPECT_TRUE(Pump([&] { return refused.Poll() > 0 || refused.failed(); }, kRtspPlayLimit));
        EXPECT_TRUE(refused.failed()) << "rtsp as " << wrong;
        EXPECT_EQ(refused.Poll(), 0);
    }
}

}  // namespace
}  // namespace gatewaytest
