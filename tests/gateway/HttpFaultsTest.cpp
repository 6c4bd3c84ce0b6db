// The gateway's web server against hostile and careless clients, each as an
// attack that once held it: stream clients that leave while no new picture
// comes, connections that send nothing or their headers a byte at a time,
// password guessing; and what /stats.json says while the relay is stopped
// and once it is back.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <thread>

#include "tests/gateway/GatewayRig.h"
#include "tests/gateway/HttpClient.h"
#include "tests/kit/TimeLimits.h"

using namespace std::chrono_literals;

namespace gatewaytest {
namespace {

using Clock = std::chrono::steady_clock;

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class HttpFaults : public GatewayRig {
protected:
    QJsonObject Stats() {
        const Reply reply = Pumping([&] { return Get(httpPort(), "/stats.json"); });
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
    }
};

// A relay outage: no new picture comes, so no stream is resumed by one.
// Each client that leaves is reaped all the same, and at once; 70 of them
// once grew the descriptors until every request was answered 503.
TEST_F(HttpFaults, StreamClientsThatLeaveWhileNoPictureComesAreReapedAtOnce) {
    StartGateway();
    relay->StopTicks();
    // A picture sent before the ticks stopped may still be on its way to the
    // hub (on a slow or emulated machine): the count is taken once none has
    // come for 200 ms.
    auto published = gw->hub().published();
    for (auto still = Clock::now(); Clock::now() - still < testkit::Limit(200ms);) {
        win::PumpFor(20ms);
        if (gw->hub().published() != published) {
            published = gw->hub().published();
            still = Clock::now();
        }
    }
    const int before = OpenDescriptors();
    Pumping([&] {
        for (int i = 0; i < 70; ++i) {
            {
                StreamReader reader(httpPort());
                Reply reply;
                ASSERT_TRUE(reader.ReadHeaders(reply)) << i;
                ASSERT_EQ(reply.status, 200) << i;
                ASSERT_TRUE(reader.Next().has_value()) << "the newest picture, at once: " << i;
                ASSERT_TRUE(WaitFor([&] { return gw->http().counts().streams == 1; }, 5s));
            }  // it leaves
            const auto left = Clock::now();
            ASSERT_TRUE(WaitFor([&] { return gw->http().counts().connections == 0; }, 5s))
                << "client " << i << " was not reaped";
            // The watch thread looks every 0.1 s: far less than a second,
            // however loaded the machine.
            EXPECT_LT(Clock::now() - left, 1s) << "client " << i;
        }
    });
    EXPECT_EQ(gw->hub().published(), published) << "no picture came: the outage held";
    EXPECT_LE(OpenDescriptors(), before + 2);
    EXPECT_EQ(Pumping([&] { return Get(httpPort(), "/stats.json").status; }), 200);
}

// 64 connections that send nothing and 64 that send their headers a byte at
// a time took every place of the cap (64): honest clients got 503 for as
// long as the attack went on. The cap counts requests now, and the
// connections without a whole request are closed after the deadline.
TEST_F(HttpFaults, SilentAndSlowConnectionsKeepNoClientOutAndAreClosedAtTheDeadline) {
    auto config = Config();
    config.http.requestDeadline = 2s;
    StartGateway(config);
    Pumping([&] {
        std::vector<std::unique_ptr<StreamReader>> silent;
        std::vector<std::unique_ptr<StreamReader>> slow;
        for (int i = 0; i < 64; ++i) {
            silent.push_back(std::make_unique<StreamReader>(httpPort(), RawRequest{}));
            slow.push_back(std::make_unique<StreamReader>(
                httpPort(), RawRequest{"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"}));
            ASSERT_TRUE(silent.back()->connected() && slow.back()->connected()) << i;
        }
        const auto attack = Clock::now();
        ASSERT_TRUE(WaitFor([&] { return gw->http().counts().connections >= 128; }, 10s))
            << gw->http().counts().connections;
        // The slow ones go on dripping, a header line a byte at a time.
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            const std::string line = "X-Slow: 1\r\n";
            std::size_t at = 0;
            while (!stop.load()) {
                for (auto& c : slow) {
                    c->Send(line.substr(at % line.size(), 1));
                }
                ++at;
                std::this_thread::sleep_for(200ms);
            }
        });
        // Honest clients: all 64 places are theirs.
        const auto honest = OpenStreams(64);
        for (auto& h : honest) {
            EXPECT_TRUE(h->Next().has_value()) << "every honest client streams";
        }
        EXPECT_EQ(gw->http().counts().refused, 0U);
        // Every attacking connection is closed by the server, from the
        // deadline on.
        const auto allClosed = [&] {
            for (auto* group : {&silent, &slow}) {
                for (auto& c : *group) {
                    if (!c->ClosedByServer()) {
                        return false;
                    }
                }
            }
            return true;
        };
        EXPECT_TRUE(WaitFor(allClosed, 20s)) << "open: " << gw->http().counts().connections;
        EXPECT_GE(Clock::now() - attack, 2s) << "not before the deadline";
        stop = true;
        drip.join();
        EXPECT_GE(gw->http().counts().unrequested, 128U);
        for (auto& h : honest) {
            EXPECT_TRUE(h->Next().has_value()) << "the honest clients stream on";
        }
    });
}

// With a password set, 64 connections without it kept 79 of 80 users out.
// A request refused for want of the password is over once it is answered,
// and one not yet whole takes no place: the users' places are theirs.
TEST_F(HttpFaults, ConnectionsRefusedForWantOfThePasswordKeepNoUserOut) {
    StartGateway(ConfigWithPassword("watcher:right"));
    Pumping([&] {
        std::vector<std::unique_ptr<StreamReader>> refused;
        for (int i = 0; i < 64; ++i) {
            refused.push_back(std::make_unique<StreamReader>(
                httpPort(), RawRequest{"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
            Reply reply;
            ASSERT_TRUE(refused.back()->ReadHeaders(reply)) << i;
            ASSERT_EQ(reply.status, 401) << i;
        }
        // And 64 that have begun to ask, without the password so far.
        std::vector<std::unique_ptr<StreamReader>> asking;
        for (int i = 0; i < 64; ++i) {
            asking.push_back(std::make_unique<StreamReader>(
                httpPort(), RawRequest{"GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"}));
            ASSERT_TRUE(asking.back()->connected()) << i;
        }
        ASSERT_TRUE(WaitFor([&] { return gw->http().counts().connections >= 64; }, 10s));
        const auto users = OpenStreams(64, std::string("watcher:right"));
        for (auto& user : users) {
            EXPECT_TRUE(user->Next().has_value()) << "every user streams";
        }
        EXPECT_EQ(gw->http().counts().refused, 0U) << "no user was refused for the cap";
    });
}

// Wrong passwords were all answered at once: 7,903 guesses a second. Now
// each failure makes its address wait, 0.1 s doubling up to 4 s, and a
// password from there is answered 429 unlooked-at meanwhile; the right
// password from another address gets in at once.
TEST_F(HttpFaults, WrongPasswordsAreSlowedDownPerAddressNeverLockingOutAnother) {
    StartGateway(ConfigWithPassword("watcher:right"));
    int lookedAt = 0;
    int slowed = 0;
    std::string retryAfter;
    Pumping([&] {
        const auto end = Clock::now() + 2s;
        while (Clock::now() < end) {
            const Reply reply = Get(httpPort(), "/stats.json", "watcher:guess");
            if (reply.status == 401) {
                ++lookedAt;
            } else if (reply.status == 429) {
                ++slowed;
                retryAfter = reply.Header("Retry-After");
            } else {
                ADD_FAILURE() << "status " << reply.status;
                break;
            }
        }
        return 0;
    });
    // Failures at 0, 0.1, 0.3, 0.7 and 1.5 s: five looked at in 2 s.
    EXPECT_LE(lookedAt, 6);
    EXPECT_GE(lookedAt, 1);
    EXPECT_GT(slowed, 0);
    EXPECT_TRUE(retryAfter == "1" || retryAfter == "2") << retryAfter;
    // The guesser's own address: even the right password waits its turn.
    EXPECT_EQ(Pumping([&] { return Get(httpPort(), "/stats.json", "watcher:right").status; }), 429);
    // Another address is not held up at all.
    EXPECT_EQ(Pumping([&] {
                  return Get(httpPort(), "/stats.json", "watcher:right", 5s, "127.0.0.2").status;
              }),
              200);
    // No password at all is no guess: it is asked for, never slowed.
    EXPECT_EQ(Pumping([&] { return Get(httpPort(), "/stats.json").status; }), 401);
    // Once the wait is over, the right password gets in and ends the penalty.
    int status = 0;
    Pumping([&] {
        WaitFor(
            [&] {
                status = Get(httpPort(), "/stats.json", "watcher:right").status;
                return status != 429;
            },
            10s);
        return 0;
    });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Pumping([&] { return Get(httpPort(), "/stats.json", "watcher:guess").status; }), 401)
        << "the penalty starts again from the first delay";
    EXPECT_GE(gw->http().counts().slowed, static_cast<std::uint64_t>(slowed));
}

// /stats.json said "receiving" while the relay was stopped, and kept the
// error of an earlier failure once the relay was back.
TEST_F(HttpFaults, StatsSayReceivingOnlyWhileFramesArriveAndDropAnErrorThatIsOver) {
    StartGateway();
    // Read until it says so (within the limit): under emulation the first
    // answer after the start came before the phase said receiving. What the
    // case checks is the change when frames stop and when they come again.
    EXPECT_TRUE(Pump([&] { return Stats()["phase"].toString() == "receiving"; }, 5s));
    relay->StopTicks();
    EXPECT_TRUE(Pump([&] { return Stats()["phase"].toString() != "receiving"; }, 5s))
        << "no frames, yet receiving";
    relay->StartTicks();
    EXPECT_TRUE(Pump([&] { return Stats()["phase"].toString() == "receiving"; }, 5s));

    // The relay goes away (an error), then comes back on the same port.
    const auto port = relay->tcpPort();
    relay.reset();
    QJsonObject stats;
    EXPECT_TRUE(Pump(
        [&] {
            stats = Stats();
            return !stats["error"].toString().isEmpty();
        },
        10s));
    EXPECT_NE(stats["phase"].toString(), "receiving");
    relay = std::make_unique<testkit::RelayHost>(testkit::RelayHost::Window::WithPreview);
    ASSERT_TRUE(relay->Start(port));
    relay->UseFrameTick(camera.store());
    relay->StartTicks();
    EXPECT_TRUE(Pump(
        [&] {
            stats = Stats();
            return stats["phase"].toString() == "receiving";
        },
        10s));
    EXPECT_EQ(stats["error"].toString(), "") << "the error before is over";
}

}  // namespace
}  // namespace gatewaytest
