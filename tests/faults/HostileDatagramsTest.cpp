// Whatever arrives on the datagram port: random bytes of every awkward
// length, from a connected viewer's host and from a foreign one. The slot
// table changes only on a valid registration, and frames go only to the
// addresses that registered.

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <optional>
#include <random>
#include <vector>

#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"
#include "tests/faults/kit/Scenarios.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

bool Same(const ws::SOCKADDR_IN& recorded, const PeerAddress& expected) {
    return recorded.sin_port == expected.port && recorded.sin_addr.s_addr == expected.address;
}

bool IsZero(const ws::SOCKADDR_IN& recorded) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&recorded);
    for (std::size_t i = 0; i < sizeof recorded; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(HostileDatagrams, RandomDatagramsChangeOnlyWhatAValidRegistrationMay) {
    RelayHost relay;
    ASSERT_TRUE(relay.Start(0));

    // Slots 0, 1 and 2 are viewers on 127.0.0.1; 127.0.0.2 holds no slot.
    std::vector<TcpViewer> viewers(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(viewers[i].Open(relay.tcpPort(), kHostA));
        ASSERT_TRUE(
            relay.PumpUntil([&] { return viewers[i].Poll() && viewers[i].HelloSlot(); }, 2s));
        ASSERT_EQ(*viewers[i].HelloSlot(), i);
    }

    // [0] slot 0's own socket, [1] another socket on the same host, [2] the foreign host.
    std::array<UdpViewer, 3> sockets;
    ASSERT_TRUE(sockets[0].Open(kHostA));
    ASSERT_TRUE(sockets[1].Open(kHostA));
    ASSERT_TRUE(sockets[2].Open(kHostB));

    std::array<std::optional<PeerAddress>, MAX_CLIENTS> expected{};
    auto sendOne = [&](UdpViewer& from, const std::vector<std::uint8_t>& bytes) {
        const std::uint64_t before = relay.endpoint().datagrams;
        ASSERT_TRUE(from.SendTo(relay.udpPort(), bytes));
        ASSERT_TRUE(relay.PumpUntil([&] { return relay.endpoint().datagrams > before; }, 2s))
            << "a datagram of " << bytes.size() << " bytes was never read";
    };
    sendOne(sockets[0], RegistrationBytes(0));
    expected[0] = sockets[0].LocalAddress();

    // The frames each socket is owed, and what it got: checked every so often.
    auto checkFrames = [&](int round) {
        std::vector<std::uint8_t> frame(FRAME_BYTES, 0x11);
        relay.endpoint().Send(frame.data(), FRAME_BYTES);
        for (auto& s : sockets) {
            const PeerAddress local = s.LocalAddress();
            int owed = 0;
            for (const auto& e : expected) {
                owed += e && *e == local ? 1 : 0;
            }
            std::vector<std::size_t> lengths;
            for (int tries = 0; tries < 100 && static_cast<int>(lengths.size()) < owed; ++tries) {
                WaitReadable(s.fd(), 10ms);
                s.Drain(&lengths);
            }
            s.Drain(&lengths);
            ASSERT_EQ(static_cast<int>(lengths.size()), owed) << "after datagram " << round;
        }
    };

    // A datagram count that keeps the test to seconds under the sanitizers too.
    constexpr int kDatagrams = 10000;
    constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 1472, 65507};
    constexpr int kIds[] = {-1, 0, 1, 2, 3, 7, 8, 0x7FFF, -32768};
    std::mt19937 random(20261218);
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < kDatagrams; ++round) {
        const std::size_t length = kLengths[random() % std::size(kLengths)];
        bytes.resize(length);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        // Half of them look like registrations, as far as their length allows.
        if (random() % 2 == 0) {
            const auto tag = RegistrationBytes(kIds[random() % std::size(kIds)]);
            for (std::size_t i = 0; i < std::min<std::size_t>(length, 4); ++i) {
                bytes[i] = tag[i];
            }
        }
        const int from = static_cast<int>(random() % sockets.size());
        sendOne(sockets[from], bytes);
        if (HasFatalFailure()) {
            return;
        }

        if (length >= 4 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            const auto id = static_cast<std::int16_t>(bytes[2] | (bytes[3] << 8));
            if (id >= 0 && id < 3 && from != 2) {
                expected[id] = sockets[from].LocalAddress();
            }
        }
        for (int i = 0; i < MAX_CLIENTS; ++i) {
            const ws::SOCKADDR_IN& recorded = relay.endpoint().m_slots[i].m_address;
            ASSERT_TRUE(expected[i] ? Same(recorded, *expected[i]) : IsZero(recorded))
                << "slot " << i << " after datagram " << round << " of " << length << " bytes";
        }
        ASSERT_EQ(relay.CheckSlots(), "");
        if (round % 500 == 499) {
            checkFrames(round);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    EXPECT_EQ(relay.BusySlots(), 3);
}

// Inputs of the registration harness that pin down one rule each; the fuzz
// corpus starts from the same kind of input.
struct RegistrationCase {
    const char* name;
    std::vector<std::uint8_t> input;
};

// Shown by name in test listings.
void PrintTo(const RegistrationCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::uint8_t> Datagram(std::uint8_t flags, std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> out{flags, static_cast<std::uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> Input(std::uint8_t busy, std::uint8_t hosts, std::uint8_t registered,
                                std::vector<std::vector<std::uint8_t>> datagrams) {
    std::vector<std::uint8_t> out{busy, hosts, registered};
    for (const auto& d : datagrams) {
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

class RegistrationRules : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationRules, HoldOnTheRealEndpoint) {
    EXPECT_EQ(RunRegistrationScenario(GetParam().input), "");
}

const RegistrationCase kRegistrationCases[] = {
    {"ValidFromOwnHost", Input(0x07, 0x00, 0x00, {Datagram(0, {0xFE, 0xFF, 0x01, 0x00})})},
    {"ForeignHostIsDropped", Input(0x07, 0x00, 0x04, {Datagram(1, {0xFE, 0xFF, 0x02, 0x00})})},
    {"FreeSlotIsDropped", Input(0x05, 0x00, 0x00, {Datagram(0, {0xFE, 0xFF, 0x01, 0x00})})},
    {"IdEightAndMinusOne",
     Input(0xFF, 0x00, 0x00,
           {Datagram(0, {0xFE, 0xFF, 0x08, 0x00}), Datagram(0, {0xFE, 0xFF, 0xFF, 0xFF})})},
    {"SecondPortReplacesFirst", Input(0x04, 0x00, 0x04, {Datagram(2, {0xFE, 0xFF, 0x02, 0x00})})},
    // Short datagrams after a whole one must not reuse the bytes it left.
    {"ShortAfterWhole", Input(0x03, 0x00, 0x00,
                              {Datagram(0, {0xFE, 0xFF, 0x01, 0x00}), Datagram(2, {0xFE, 0xFF}),
                               Datagram(2, {0xFE}), Datagram(2, {})})},
    {"OversizedStillRegisters",
     Input(0x04, 0x00, 0x00, {Datagram(0x0C, {0xFE, 0xFF, 0x02, 0x00})})},
    {"OversizedFromForeignHost",
     Input(0x04, 0x00, 0x00, {Datagram(0x0D, {0xFE, 0xFF, 0x02, 0x00})})},
    {"SlotOnSecondHost",
     Input(0x30, 0x20, 0x00,
           {Datagram(1, {0xFE, 0xFF, 0x05, 0x00}), Datagram(0, {0xFE, 0xFF, 0x05, 0x00})})},
    // One socket registered for every slot gets every slot's frame.
    {"OneSocketForEverySlot", Input(0xFF, 0xFF, 0xFF, {})},
    {"NoViewerAtAll", Input(0x00, 0x00, 0x00, {Datagram(0, {0xFE, 0xFF, 0x00, 0x00})})},
};

std::string CaseName(const ::testing::TestParamInfo<RegistrationCase>& c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistrationRules, ::testing::ValuesIn(kRegistrationCases),
                         CaseName);

}  // namespace
}  // namespace velunor::faults
