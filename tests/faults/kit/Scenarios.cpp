/*
 * Turns a string of bytes into traffic against a freshly started relay and checks the relay's slot
 * table against what those bytes allow. Both scenarios connect their viewers through ConnectAll,
 * so a viewer's index in the vector is also its slot id, and end in LeaveAll, which wants the
 * table empty again. Sends are followed by pumping the relay before the table is read straight
 * from the endpoint. A failed step returns its text at once and skips the rest.
 */
#include "tests/faults/kit/Scenarios.h"

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"

namespace velunor::faults {

namespace {

using namespace std::chrono_literals;

// Reads the input front to back; past its end every byte is zero.
class ByteReader {
public:
    // Keeps a view, not a copy: the input must outlive the reader.
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool empty() const { return m_pos >= m_bytes.size(); }
    std::uint8_t Byte() { return m_pos < m_bytes.size() ? m_bytes[m_pos++] : 0; }
    std::span<const std::uint8_t> Take(std::size_t n) {
        // Cuts the request to what is left: with 10 bytes of input and 7 read, Take(5) returns 3.
        // The inner min keeps the unsigned subtraction from wrapping. The result points into the
        // input.
        n = std::min(n, m_bytes.size() - std::min(m_pos, m_bytes.size()));
        auto out = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return out;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

const char* HostOf(bool second) {
    return second ? kHostB : kHostA;
}

// Connects viewer after viewer; each must get the hello of the next slot.
std::string ConnectAll(RelayHost& relay, std::vector<TcpViewer>& viewers,
                       const std::vector<const char*>& hosts) {
    viewers.resize(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (!viewers[i].Open(relay.tcpPort(), hosts[i])) {
            return "cannot open a viewer connection";
        }
        TcpViewer& v = viewers[i];
        if (!relay.PumpUntil([&] { return v.Poll() && v.HelloSlot().has_value(); }, 2s)) {
            return "viewer " + std::to_string(i) + " got no hello";
        }
        // The callers use the index as slot id in masks and registrations, so any other order
        // would make their models wrong.
        if (*v.HelloSlot() != static_cast<int>(i)) {
            return "viewer " + std::to_string(i) + " got slot " + std::to_string(*v.HelloSlot());
        }
    }
    return "";
}

// Resets every open connection and waits until the endpoint freed them all,
// so nothing is left in TIME_WAIT and the next run starts clean.
std::string LeaveAll(RelayHost& relay, std::vector<TcpViewer>& viewers) {
    for (TcpViewer& v : viewers) {
        v.Reset();
    }
    if (!relay.PumpUntil([&] { return relay.BusySlots() == 0; }, 3s)) {
        return "slots still busy after every viewer left";
    }
    return relay.CheckSlots();
}

// Port and address are compared as stored, so both sides must hold network byte order. The padding
// counts too: leftover bytes in sin_zero make the address wrong.
bool SameAddress(const ws::SOCKADDR_IN& recorded, const PeerAddress& expected) {
    return recorded.sin_family == ws::AF_INET && recorded.sin_port == expected.port &&
           recorded.sin_addr.s_addr == expected.address &&
           std::all_of(std::begin(recorded.sin_zero), std::end(recorded.sin_zero),
                       [](char c) { return c == 0; });
}

// Looks at the whole structure, family and padding included, so a slot that was only partly
// cleared does not pass.
bool IsZero(const ws::SOCKADDR_IN& recorded) {
    static const ws::SOCKADDR_IN zero{};
    return std::memcmp(&recorded, &zero, sizeof zero) == 0;
}

}  // namespace

std::string RunRegistrationScenario(std::span<const std::uint8_t> input) {
    ByteReader in(input);
    const std::uint8_t busyMask = in.Byte();
    const std::uint8_t hostMask = in.Byte();
    const std::uint8_t registerMask = in.Byte();

    RelayHost relay;
    if (!relay.Start(0)) {
        return "the endpoint did not start";
    }

    std::vector<const char*> hosts;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        hosts.push_back(HostOf((hostMask >> i) & 1));
    }
    std::vector<TcpViewer> viewers;
    if (auto failure = ConnectAll(relay, viewers, hosts); !failure.empty()) {
        return failure;
    }
    // All eight connect first and the unwanted ones close afterwards, which keeps slot ids equal
    // to bit numbers: busyMask 0x05 leaves slots 0 and 2 busy, and the count to wait for is 2.
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (!((busyMask >> i) & 1)) {
            viewers[i].Close();
        }
    }
    const int busy = __builtin_popcount(busyMask);
    // A slot still waiting to be freed could take a registration that the model rejects, so no
    // datagram goes out before the count fits.
    if (!relay.PumpUntil([&] { return relay.BusySlots() == busy; }, 2s)) {
        return "closed viewers' slots were not freed";
    }

    // Two datagram sockets on each host: [host][socket]. One socket may be
    // registered for all eight slots: room for eight frames at once.
    std::array<std::array<UdpViewer, 2>, 2> sockets;
    for (int h = 0; h < 2; ++h) {
        for (auto& s : sockets[h]) {
            if (!s.Open(HostOf(h == 1), 2 << 20)) {
                return "cannot open a datagram socket";
            }
        }
    }

    std::array<std::optional<PeerAddress>, MAX_CLIENTS> expected{};
    auto send = [&](UdpViewer& from, std::span<const std::uint8_t> bytes) -> std::string {
        // Read before sending, so that the wait below ends on a datagram read after this point and
        // compare sees its effect.
        const std::uint64_t before = relay.endpoint().datagrams;
        if (!from.SendTo(relay.udpPort(), bytes)) {
            return "a datagram could not be sent";
        }
        if (!relay.PumpUntil([&] { return relay.endpoint().datagrams > before; }, 2s)) {
            return "the endpoint did not read a datagram";
        }
        return "";
    };
    auto compare = [&]() -> std::string {
        if (auto broken = relay.CheckSlots(); !broken.empty()) {
            return broken;
        }
        for (int i = 0; i < MAX_CLIENTS; ++i) {
            const ws::SOCKADDR_IN& recorded = relay.endpoint().m_slots[i].m_address;
            const bool ok = expected[i] ? SameAddress(recorded, *expected[i]) : IsZero(recorded);
            if (!ok) {
                return "slot " + std::to_string(i) + " holds an address it should not";
            }
        }
        return "";
    };

    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (!((busyMask >> i) & 1) || !((registerMask >> i) & 1)) {
            continue;
        }
        // Viewers of one host all register from its first socket here, so several slots may
        // rightly hold the same address.
        UdpViewer& from = sockets[(hostMask >> i) & 1][0];
        if (auto failure = send(from, RegistrationBytes(i)); !failure.empty()) {
            return failure;
        }
        expected[i] = from.LocalAddress();
    }
    if (auto failure = compare(); !failure.empty()) {
        return "after honest registrations: " + failure;
    }

    static constexpr std::size_t kPadded[] = {0, 1025, 2000, 65507};
    std::vector<std::uint8_t> datagram;
    while (!in.empty()) {
        const std::uint8_t flags = in.Byte();
        // The length byte is read first, then up to 255 bytes; input that ends early just gives a
        // shorter payload. Each round uses up at least the flags byte, so the loop ends.
        const auto payload = in.Take(in.Byte());
        datagram.assign(payload.begin(), payload.end());
        const std::size_t padded = kPadded[(flags >> 2) & 3];
        // Padding only lengthens, and it can complete a registration: payload FE FF 02 with flags
        // 0x04 grows to 1025 bytes, its fourth byte becomes 0, and the model below reads id 2.
        if (datagram.size() < padded) {
            datagram.resize(padded, 0);
        }
        const int h = flags & 1;
        UdpViewer& from = sockets[h][(flags >> 1) & 1];
        if (auto failure = send(from, datagram); !failure.empty()) {
            return failure;
        }

        // The model: only a whole, valid registration from the slot's host.
        if (datagram.size() >= 4 && datagram[0] == 0xFE && datagram[1] == 0xFF) {
            // Low byte first and signed: 07 00 is slot 7, FF FF is -1. The range test has to come
            // before the shifts, which are undefined for a negative count.
            const auto id = static_cast<std::int16_t>(datagram[2] | (datagram[3] << 8));
            if (id >= 0 && id < MAX_CLIENTS && ((busyMask >> id) & 1) &&
                ((hostMask >> id) & 1) == h) {
                expected[id] = from.LocalAddress();
            }
        }
        if (auto failure = compare(); !failure.empty()) {
            return failure;
        }
    }

    // One frame: exactly the registered addresses get it, once.
    std::vector<std::uint8_t> frame(FRAME_BYTES, 0x5A);
    relay.endpoint().Send(frame.data(), FRAME_BYTES);
    for (int h = 0; h < 2; ++h) {
        for (auto& s : sockets[h]) {
            const PeerAddress local = s.LocalAddress();
            // One frame is owed per slot, not per socket: a socket registered for slots 0 and 3
            // must get two.
            int owed = 0;
            for (const auto& e : expected) {
                owed += e && *e == local ? 1 : 0;
            }
            std::vector<std::size_t> lengths;
            if (owed > 0) {
                WaitReadable(s.fd(), 1000ms);
            }
            // Frames may come in over several drains. Fifty waits of 20 ms bound this to about a
            // second, so a lost frame becomes a failure text and not a hang.
            for (int tries = 0; tries < 50 && static_cast<int>(lengths.size()) < owed; ++tries) {
                s.Drain(&lengths);
                if (static_cast<int>(lengths.size()) < owed) {
                    WaitReadable(s.fd(), 20ms);
                }
            }
            if (static_cast<int>(lengths.size()) != owed) {
                return "a datagram socket got " + std::to_string(lengths.size()) +
                       " frames where " + std::to_string(owed) + " were owed";
            }
            for (std::size_t n : lengths) {
                if (n != static_cast<std::size_t>(FRAME_BYTES)) {
                    return "a frame of the wrong length";
                }
            }
        }
    }
    return LeaveAll(relay, viewers);
}

std::string RunTcpReadScenario(std::span<const std::uint8_t> input) {
    ByteReader in(input);
    const std::uint8_t mode = in.Byte();

    RelayHost relay;
    if (!relay.Start(0)) {
        return "the endpoint did not start";
    }
    std::vector<TcpViewer> viewers;
    if (auto failure = ConnectAll(relay, viewers, {kHostA, kHostA}); !failure.empty()) {
        return failure;
    }
    UdpViewer udp;
    if (!udp.Open(kHostA)) {
        return "cannot open a datagram socket";
    }
    const bool registered = mode & 1;
    if (registered) {
        const std::uint64_t before = relay.endpoint().datagrams;
        udp.Register(relay.udpPort(), 1);
        if (!relay.PumpUntil([&] { return relay.endpoint().datagrams > before; }, 2s)) {
            return "the registration was not read";
        }
        if (relay.RegisteredSlots() != 1) {
            return "the honest registration was not taken";
        }
    }

    // Every id a complete hello in either viewer's bytes carries, at any offset.
    std::array<std::vector<std::uint8_t>, 2> sent;
    std::set<int> helloIds;
    while (!in.empty()) {
        const std::uint8_t header = in.Byte();
        const int who = header & 1;
        const auto chunk = in.Take(header >> 1);
        if (chunk.empty()) {
            continue;
        }
        if (!viewers[who].Send(chunk)) {
            return "a viewer could not send";
        }
        // Joined per viewer, so a hello split over several chunks is still found below, while
        // bytes of different connections never combine.
        sent[who].insert(sent[who].end(), chunk.begin(), chunk.end());
        // Let the endpoint read what is there before the next chunk, most of
        // the time; sometimes chunks pile up, which is fine too.
        relay.PumpFor(0ms);
    }
    for (const auto& bytes : sent) {
        // Where the endpoint's reads split the stream is not known here, so each offset counts: FF
        // FF FF FF 05 00 yields -1, 1535 and 5. Writing i + 3 on the left avoids an unsigned wrap
        // for fewer than 4 bytes.
        for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xFF) {
                helloIds.insert(static_cast<std::int16_t>(bytes[i + 2] | (bytes[i + 3] << 8)));
            }
        }
    }

    // Let the endpoint read everything: at least one read per receive area
    // full, and reads stop coming once no data is left.
    constexpr std::size_t area = sizeof(CNetEndpoint::m_tcpBuffer);
    std::uint64_t least = 0;
    for (const auto& bytes : sent) {
        // Rounded up for each connection by itself, as one read cannot serve two: area + 1 bytes
        // need two reads, no bytes need none.
        least += (bytes.size() + area - 1) / area;
    }
    relay.PumpUntil([&] { return relay.endpoint().reads >= least; }, 2s);
    // A value no real count reaches, so the first round runs; after that, one round without a new
    // read ends the loop, and 400 rounds end it in any case.
    std::uint64_t lastReads = ~0ull;
    for (int rounds = 0; rounds < 400 && relay.endpoint().reads != lastReads; ++rounds) {
        lastReads = relay.endpoint().reads;
        relay.PumpFor(1ms);
    }

    const std::int32_t ownId = relay.endpoint().m_ownId;
    if (ownId != -1 && helloIds.count(ownId) == 0) {
        return "the endpoint took id " + std::to_string(ownId) + " from no hello it was sent";
    }
    if (relay.BusySlots() != 2) {
        return "a viewer lost its slot to the bytes it sent";
    }
    if (auto broken = relay.CheckSlots(); !broken.empty()) {
        return broken;
    }

    std::vector<std::size_t> lengths;
    std::vector<std::uint8_t> last;
    udp.Drain(&lengths, &last);
    if (!registered && !lengths.empty()) {
        return "an unregistered viewer got a datagram";
    }
    for (std::size_t n : lengths) {
        if (n != 4) {
            return "a datagram of " + std::to_string(n) + " bytes came from the TCP path";
        }
    }
    // Indexing four bytes relies on the loop above, which has turned away any other length.
    if (!last.empty()) {
        const int id = static_cast<std::int16_t>(last[2] | (last[3] << 8));
        if (last[0] != 0xFE || last[1] != 0xFF || helloIds.count(id) == 0) {
            return "the endpoint sent a registration no hello asked for";
        }
    }

    // Mode 5, for example, registers first (bit 0) and then takes case 2, mixed. The default
    // leaves both connections open for LeaveAll to reset.
    switch ((mode >> 1) & 3) {
        case 0:
            for (auto& v : viewers) {
                v.Close();
            }
            break;
        case 1:
            for (auto& v : viewers) {
                v.Reset();
            }
            break;
        case 2:
            viewers[0].Close();
            viewers[1].Reset();
            break;
        default:
            break;
    }
    return LeaveAll(relay, viewers);
}

}  // namespace velunor::faults
