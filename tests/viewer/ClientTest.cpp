// The viewer's client against a scripted relay on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/viewer/FakeRelay.h"
#include "tools/viewer/lib/Client.h"

using namespace std::chrono_literals;
using viewer::Client;
using viewer::ClientOptions;
using viewer::Phase;
using viewertest::Datagram;
using viewertest::FakeRelay;
using viewertest::MakeFrame;

namespace {

// Runs the client on the calling thread until `done` holds. `done` is tested before each poll, so
// a condition that is already true costs no poll. It is not called again once it has returned
// true, so it may accept a connection or take a datagram and keep the result. False means the
// limit ran out.
bool PollUntil(Client& client, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        client.Poll(5ms);
    }
    // The last poll may end after the deadline; this check still counts what it brought in.
    return done();
}

// Client and relay share the test's thread, so the client makes progress only inside Poll. Each
// test gets its own relay, and with it a port picked at run time.
class ClientTest : public ::testing::Test {
protected:
    // The intervals are short so that several of them fit into one PollUntil. Tests below count on
    // them: 300 ms is six registration intervals, three reconnect intervals and twice the slot
    // grace.
    ClientOptions Options() const {
        ClientOptions options;
        options.host = "127.0.0.1";
        options.port = relay.port();
        options.registerInterval = 50ms;
        options.reconnectInterval = 100ms;
        options.slotGrace = 150ms;
        return options;
    }

    // Starts the client and returns the relay's side of its connection.
    int Connect(Client& client) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. After a failure the caller gets -1.
        EXPECT_TRUE(client.Start()) << client.error();
        int connection = -1;
        // Accept gives a negative value while no connection is pending, so the assignment is
        // repeated until a descriptor comes; that one is then kept.
        EXPECT_TRUE(PollUntil(client, [&] { return (connection = relay.Accept()) >= 0; }));
        return connection;
    }

    // Takes one datagram and leaves later ones queued in the relay's socket. Empty when none came
    // within the default limit.
    std::optional<Datagram> NextDatagram(Client& client) {
        std::optional<Datagram> datagram;
        PollUntil(client, [&] { return (datagram = relay.Receive()).has_value(); });
        return datagram;
    }

    // Connects, sends the hello for `slot` and returns the first registration.
    Datagram Register(Client& client, int& connection, int slot) {
        connection = Connect(client);
        // A hello has four bytes: 0xFF 0xFF as the tag, then the slot with its low byte first.
        // Slot 3 is sent as FF FF 03 00.
        FakeRelay::SendBytes(connection, {0xFF, 0xFF, static_cast<std::uint8_t>(slot), 0});
        auto registration = NextDatagram(client);
        EXPECT_TRUE(registration.has_value());
        // A missing registration has already failed the test; the empty datagram only lets the
        // caller go on.
        return registration.value_or(Datagram{});
    }

    // Outlives the clients, which are locals of the test bodies.
    FakeRelay relay;
};

TEST_F(ClientTest, RegistersFromTheSocketThatReceivesTheFrames) {
    Client client(Options());
    int connection = -1;
    const Datagram registration = Register(client, connection, 3);

    // The registration repeats the slot bytes of the hello behind a tag of its own: FF FF 03 00 is
    // answered with FE FF 03 00.
    EXPECT_EQ(registration.bytes, (std::vector<std::uint8_t>{0xFE, 0xFF, 0x03, 0x00}));
    EXPECT_EQ(client.slot(), 3);
    EXPECT_EQ(client.phase(), Phase::Registering);
    // The relay takes the registration only from its TCP peer's address.
    EXPECT_EQ(registration.source.sin_addr.s_addr, FakeRelay::Peer(connection).sin_addr.s_addr);
    // sin_port is in network byte order and datagramPort() is compared in host order, hence the
    // ntohs.
    EXPECT_EQ(ntohs(registration.source.sin_port), client.datagramPort());

    std::vector<std::uint8_t> seen;
    // Copies the bytes, so that the comparison below does not need the view to stay valid after
    // the handler returns.
    client.SetFrameHandler([&](const viewer::FrameView& frame) {
        seen.assign(frame.picture.begin(), frame.picture.end());
    });
    std::vector<std::uint8_t> frame = MakeFrame(0);
    for (std::size_t i = 0; i < viewer::kPictureBytes; ++i) {
        // The values wrap at 256 (byte 37 holds 259 - 256 = 3), and any 256 bytes in a row all
        // differ, so a shifted or cut picture would not compare equal.
        frame[i] = static_cast<std::uint8_t>(i * 7);
    }
    relay.SendTo(registration.source, frame);
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().frames == 1; }));
    EXPECT_EQ(client.phase(), Phase::Receiving);
    // The byte count covers the whole frame, while the handler's picture has only its first
    // kPictureBytes.
    EXPECT_EQ(client.stats().bytes, viewer::kFrameBytes);
    EXPECT_EQ(seen,
              std::vector<std::uint8_t>(frame.begin(), frame.begin() + viewer::kPictureBytes));
    FakeRelay::Close(connection);
}

// One row of the table below. The name becomes part of the test's name, so it may hold only
// letters and digits.
struct HelloCase {
    const char* name;
    std::vector<std::vector<std::uint8_t>> pieces;  // sent one by one on the connection
    int slot;                                       // -1: no valid hello
};

// Takes WithParamInterface and not TestWithParam, which would bring in ::testing::Test a second
// time beside the one from ClientTest.
class HelloTest : public ClientTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(HelloTest, ReadsTheSlotOrRejectsTheBytes) {
    const HelloCase& c = GetParam();
    Client client(Options());
    const int connection = Connect(client);
    for (const auto& piece : c.pieces) {
        FakeRelay::SendBytes(connection, piece);
        // Without a poll between the sends TCP could hand over several pieces in one read, and the
        // reassembly would go untested.
        client.Poll(20ms);  // each piece arrives on its own
    }
    if (c.slot >= 0) {
        ASSERT_TRUE(PollUntil(client, [&] { return client.phase() == Phase::Registering; }));
        EXPECT_EQ(client.slot(), c.slot);
        const auto registration = NextDatagram(client);
        ASSERT_TRUE(registration);
        EXPECT_EQ(registration->bytes[2], c.slot);
    } else {
        // The phase is tested before each poll, so Retrying is seen before the client moves on to
        // its next connection.
        ASSERT_TRUE(PollUntil(client, [&] { return client.phase() == Phase::Retrying; }));
        EXPECT_EQ(client.slot(), -1);
        EXPECT_NE(client.error().find("no valid hello"), std::string::npos) << client.error();
        // Receive does not wait: it looks once at what is already queued.
        EXPECT_FALSE(relay.Receive().has_value()) << "no registration for a bad hello";
    }
    FakeRelay::Close(connection);
}

// Slots 0 to 7 are valid, so 7 passes and 8 is refused. FF FF in the slot bytes is -1 as a signed
// 16-bit number. Pieces splits the four bytes 1 + 2 + 1, and WithTrailingBytes shows that bytes
// after the fourth do not spoil the hello.
INSTANTIATE_TEST_SUITE_P(
    Hellos, HelloTest,
    ::testing::Values(HelloCase{"Whole", {{0xFF, 0xFF, 0x00, 0x00}}, 0},
                      HelloCase{"Pieces", {{0xFF}, {0xFF, 0x07}, {0x00}}, 7},
                      HelloCase{"WithTrailingBytes", {{0xFF, 0xFF, 0x02, 0x00, 0xAA, 0xBB}}, 2},
                      HelloCase{"SlotEight", {{0xFF, 0xFF, 0x08, 0x00}}, -1},
                      HelloCase{"NegativeSlot", {{0xFF, 0xFF, 0xFF, 0xFF}}, -1},
                      HelloCase{"WrongTag", {{0xFE, 0xFF, 0x01, 0x00}}, -1}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(ClientTest, RepeatsTheRegistrationUntilTheFirstFrame) {
    Client client(Options());
    int connection = -1;
    const Datagram first = Register(client, connection, 1);

    // Lost registrations: the relay answers none of them.
    int repeats = 0;
    ASSERT_TRUE(PollUntil(client, [&] {
        // Empties the queue at each check, since several repeats may have come in during one poll.
        // Each must carry the same bytes and come from the same port, or the relay would learn a
        // different address for the frames.
        while (auto again = relay.Receive()) {
            EXPECT_EQ(again->bytes, first.bytes);
            EXPECT_EQ(again->source.sin_port, first.source.sin_port);
            ++repeats;
        }
        return repeats >= 3;
    }));

    relay.SendTo(first.source, MakeFrame(9));
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().frames == 1; }));
    // Registrations sent before the frame was handled may still be queued. They are dropped here
    // so that the check below sees only new ones.
    while (relay.Receive()) {
    }
    const auto registrations = client.stats().registrations;
    // The condition never holds, so the full 300 ms pass with the client being polled.
    PollUntil(
        client, [] { return false; }, 300ms);  // six intervals
    EXPECT_FALSE(relay.Receive().has_value()) << "registering goes on after the first frame";
    EXPECT_EQ(client.stats().registrations, registrations);
    FakeRelay::Close(connection);
}

TEST_F(ClientTest, WaitsForAFreeSlotWhileTheRelayTakesNoConnection) {
    Client client(Options());
    ASSERT_TRUE(client.Start());
    // The relay does not accept (every slot is taken): the connection sits in
    // its backlog and no hello comes.
    ASSERT_TRUE(PollUntil(client, [&] { return client.phase() == Phase::WaitingForSlot; }));
    EXPECT_STREQ(viewer::PhaseText(client.phase()), "waiting for a free slot");
    // Long enough for a client that gives up to reconnect; the connection count of 1 below shows
    // that it stayed on the first one.
    PollUntil(
        client, [] { return false; }, 300ms);
    EXPECT_EQ(client.phase(), Phase::WaitingForSlot) << "the viewer must keep waiting";
    EXPECT_EQ(client.stats().connections, 1U);

    // A slot frees: the relay takes the connection and says hello.
    const int connection = relay.Accept();
    ASSERT_GE(connection, 0);
    FakeRelay::SendBytes(connection, {0xFF, 0xFF, 0x04, 0x00});
    const auto registration = NextDatagram(client);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->bytes, (std::vector<std::uint8_t>{0xFE, 0xFF, 0x04, 0x00}));
    FakeRelay::Close(connection);
}

TEST_F(ClientTest, ReconnectsAfterTheRelayClosesTheConnection) {
    Client client(Options());
    int connection = -1;
    const Datagram first = Register(client, connection, 0);
    relay.SendTo(first.source, MakeFrame(1));
    ASSERT_TRUE(PollUntil(client, [&] { return client.phase() == Phase::Receiving; }));

    FakeRelay::Close(connection);
    ASSERT_TRUE(PollUntil(client, [&] { return client.phase() == Phase::Retrying; }));
    EXPECT_EQ(client.error(), "the server closed the connection");
    // The slot belonged to the closed connection, so it must not survive it.
    EXPECT_EQ(client.slot(), -1);

    int again = -1;
    ASSERT_TRUE(PollUntil(client, [&] { return (again = relay.Accept()) >= 0; }));
    // The relay can accept before the client has noticed that its connect finished, so the count
    // is waited for and not read at once.
    EXPECT_TRUE(PollUntil(client, [&] { return client.stats().connections == 2; }));
    // Removes registrations left from the first connection; otherwise the next datagram could
    // still name slot 0 instead of 6.
    while (relay.Receive()) {
    }
    FakeRelay::SendBytes(again, {0xFF, 0xFF, 0x06, 0x00});
    const auto registration = NextDatagram(client);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->bytes[2], 6);
    EXPECT_EQ(client.slot(), 6);
    relay.SendTo(registration->source, MakeFrame(2));
    // The statistics run on across connections: one frame before the close and one after it make
    // 2.
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().frames == 2; }));
    FakeRelay::Close(again);
}

TEST_F(ClientTest, IgnoresDatagramsOfEveryOtherLength) {
    Client client(Options());
    int connection = -1;
    const Datagram registration = Register(client, connection, 2);

    // Lengths one below and one above a frame pin the check to the exact size. The empty datagram
    // is valid UDP and must be counted like the rest, not taken for a closed socket.
    const std::vector<std::vector<std::uint8_t>> others = {
        {},                                     // empty
        {0xFE, 0xFF, 0x02, 0x00},               // the relay's echo of a hello
        std::vector<std::uint8_t>(1000, 0x55),  //
        std::vector<std::uint8_t>(viewer::kFrameBytes - 1, 0x55),
        std::vector<std::uint8_t>(viewer::kFrameBytes + 1, 0x55),
        std::vector<std::uint8_t>(65000, 0x55),
    };
    for (const auto& datagram : others) {
        relay.SendTo(registration.source, datagram);
    }
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().ignored == others.size(); }));
    EXPECT_EQ(client.stats().frames, 0U);
    EXPECT_EQ(client.stats().bytes, 0U);
    EXPECT_EQ(client.phase(), Phase::Registering) << "only a frame ends the registering";

    relay.SendTo(registration.source, MakeFrame(3));
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().frames == 1; }));
    // The good frame is not counted as ignored, and it still gets through after the six bad ones.
    EXPECT_EQ(client.stats().ignored, others.size());
    FakeRelay::Close(connection);
}

TEST_F(ClientTest, TakesFramesOnlyFromTheRelaysAddress) {
    Client client(Options());
    int connection = -1;
    const Datagram registration = Register(client, connection, 1);

    // Another host (127.0.0.2 is another address of this one) sends a frame
    // and a short datagram to the viewer's socket: neither is taken.
    const int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stranger, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The port stays 0, so the system picks one; only the address has to differ from the relay's.
    from.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    // A well-formed frame and a short datagram: both must count as foreign and neither as ignored,
    // so the sender is judged before the length.
    for (const auto& bytes : {MakeFrame(0x66), std::vector<std::uint8_t>{0xFE, 0xFF, 1, 0}}) {
        ASSERT_EQ(sendto(stranger, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&registration.source),
                         sizeof registration.source),
                  static_cast<ssize_t>(bytes.size()));
    }
    close(stranger);
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().foreign == 2; }));
    EXPECT_EQ(client.stats().frames, 0U);
    EXPECT_EQ(client.stats().ignored, 0U) << "the stranger's datagrams are counted apart";
    EXPECT_EQ(client.phase(), Phase::Registering);

    std::uint8_t seen = 0;
    // The fill 0x11 differs from the stranger's 0x66, so the value seen tells whose frame reached
    // the handler.
    client.SetFrameHandler([&](const viewer::FrameView& frame) { seen = frame.picture[0]; });
    relay.SendTo(registration.source, MakeFrame(0x11));
    ASSERT_TRUE(PollUntil(client, [&] { return client.stats().frames == 1; }));
    EXPECT_EQ(seen, 0x11);
    EXPECT_EQ(client.stats().foreign, 2U);
    FakeRelay::Close(connection);
}

TEST_F(ClientTest, CountsAPictureOnlyWhenThePictureChanges) {
    Client client(Options());
    int connection = -1;
    const Datagram registration = Register(client, connection, 0);
    std::vector<bool> changed;
    client.SetFrameHandler(
        [&](const viewer::FrameView& frame) { changed.push_back(frame.changed); });

    const auto a = MakeFrame(10);
    auto paddingOnly = a;  // the bytes after the picture are not part of it
    paddingOnly[viewer::kPictureBytes] = 1;
    // Only the last picture byte differs, so the comparison has to reach the very end of the
    // picture.
    auto lastByte = a;
    lastByte[viewer::kPictureBytes - 1] = 11;
    const std::vector<std::vector<std::uint8_t>> frames = {a,        a,        paddingOnly,
                                                           lastByte, lastByte, a};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        relay.SendTo(registration.source, frames[i]);
        // Waits for each frame before sending the next, which ties entry i of `changed` to frame
        // i.
        ASSERT_TRUE(PollUntil(client, [&] { return changed.size() == i + 1; }));
    }
    // Each picture is compared with the one just before it, not with all earlier ones: the last
    // `a` counts as new because `lastByte` came in between. The three true entries are the three
    // pictures counted below.
    EXPECT_EQ(changed, (std::vector<bool>{true, false, false, true, false, true}));
    EXPECT_EQ(client.stats().pictures, 3U);
    EXPECT_EQ(client.stats().frames, frames.size());
    FakeRelay::Close(connection);
}

struct RefusedCase {
    const char* name;
    bool retryFirstConnect;
    Phase phase;
};

// Not built on ClientTest, whose fixture would keep a relay listening.
class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, FirstConnectionRefused) {
    // A port with nothing behind it: bind one, close it again.
    std::uint16_t port = 0;
    {
        // The relay's destructor closes both sockets at the end of this block, before the client
        // tries the port.
        FakeRelay closed;
        port = closed.port();
    }
    ClientOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.reconnectInterval = 100ms;
    options.retryFirstConnect = GetParam().retryFirstConnect;
    Client client(options);
    // Start succeeds even though nothing listens; the refusal shows up only while polling.
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(PollUntil(client, [&] { return client.phase() == GetParam().phase; }));
    EXPECT_NE(client.error().find("Connection refused"), std::string::npos) << client.error();
    // Refused attempts do not count as connections.
    EXPECT_EQ(client.stats().connections, 0U);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedTest,
                         ::testing::Values(RefusedCase{"CommandLine", false, Phase::Failed},
                                           RefusedCase{"Window", true, Phase::Retrying}),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ClientStart, UnresolvableHostFailsAtOnce) {
    ClientOptions options;
    // The .invalid domain is reserved and never resolves, so the test needs no particular network
    // setup.
    options.host = "no-such-host.invalid";
    Client client(options);
    // Unlike a refused connection, this failure is reported by Start itself, with no poll.
    EXPECT_FALSE(client.Start());
    EXPECT_EQ(client.phase(), Phase::Failed);
    EXPECT_NE(client.error().find("cannot resolve no-such-host.invalid"), std::string::npos)
        << client.error();
}

TEST_F(ClientTest, ReportsAReceiveBufferSmallerThanOneFrame) {
    struct Case {
        int wanted;
        bool tooSmall;
    };
    for (const Case c :
         {Case{1024, true}, Case{8 * static_cast<int>(viewer::kFrameBytes), false}}) {
        ClientOptions options = Options();
        // The system decides how much it grants, so the check goes by the client's own report, and
        // a failure prints the size.
        options.receiveBufferBytes = c.wanted;
        Client client(options);
        const int connection = Connect(client);
        // The size reads 0 until the client has one to report; checking earlier would judge a
        // buffer that is not known yet.
        ASSERT_TRUE(PollUntil(client, [&] { return client.receiveBufferBytes() > 0; }));
        EXPECT_EQ(client.receiveBufferTooSmall(), c.tooSmall) << client.receiveBufferBytes();
        FakeRelay::Close(connection);
    }
}

}  // namespace
