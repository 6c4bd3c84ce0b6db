// Registrations, frame sending and the hello the endpoint itself receives.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win/Pump.h"
#include "tests/net/Relay.h"

namespace relaytest {
namespace {

// Pads with 0xAB or cuts, whichever the length asks for: a 4-byte head at length 10 gets six bytes
// of 0xAB.
Bytes WithTail(Bytes head, std::size_t length) {
    head.resize(length, 0xAB);
    return head;
}

// The bytes run 7, 38, 69 and so on, modulo 256: index 8 gives 255 and index 9 gives 30. As 31 is
// odd, the pattern repeats only after 256 bytes, so a comparison of whole frames also notices
// bytes that were shifted or swapped.
Bytes Frame() {
    Bytes frame(velunor::FRAME_BYTES);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return frame;
}

// Datagrams that arrived at the socket, taken out.
std::vector<Bytes> Take(peers::UdpPeer& udp) {
    // Collects what has arrived first, then empties the queue, so the next call returns only later
    // datagrams. A test can therefore check one send at a time.
    udp.Poll();
    std::vector<Bytes> taken(udp.Datagrams().begin(), udp.Datagrams().end());
    udp.Datagrams().clear();
    return taken;
}

// Each case sends one datagram from a socket that belongs to no viewer, to a fresh relay with
// slots 0 to 2 busy. A registration counts when its tag is right, its slot is busy and it comes
// from the host of that slot's viewer. The port may be new, and bytes after the id are ignored.
TEST(RegistrationTest, RulesForEachDatagram) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool foreignHost;
        int registers;  // the slot that takes the sender's address, or -1
    };
    const Case cases[] = {
        {"registration for slot 2", Registration(2), false, 2},
        {"10 bytes", WithTail(Registration(2), 10), false, 2},
        {"2000 bytes", WithTail(Registration(2), 2000), false, 2},
        {"id 8", Registration(8), false, -1},
        {"id -1", Registration(-1), false, -1},
        {"free slot 5", Registration(5), false, -1},
        {"wrong tag", Bytes{0xFF, 0xFF, 0x02, 0x00}, false, -1},
        {"foreign host", Registration(2), true, -1},
        // The receive area still holds slot 0's registration: a short
        // datagram must not be read together with it.
        {"0 bytes", Bytes{}, false, -1},
        {"1 byte", Bytes{0xFE}, false, -1},
        {"2 bytes", Bytes{0xFE, 0xFF}, false, -1},
        {"3 bytes", Bytes{0xFE, 0xFF, 0x00}, false, -1},
    };
    // The foreign host needs a second loopback address, and its case is passed over on machines
    // without one.
    const bool secondHost = peers::HasSecondLoopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreignHost && !secondHost) {
            continue;
        }
        Relay relay;
        std::vector<std::unique_ptr<Viewer>> viewers;
        for (int i = 0; i < 3; ++i) {
            viewers.push_back(relay.Join());
            ASSERT_NE(viewers.back(), nullptr);
        }
        // Slot 0 gets an address that a wrongly accepted datagram would replace. Its registration
        // is also what remains in the receive area: a 2-byte datagram completed from there would
        // register the sender for slot 0.
        ASSERT_TRUE(relay.Register(*viewers[0], 0));

        peers::UdpPeer sender(c.foreignHost ? "127.0.0.2" : "127.0.0.1");
        ASSERT_TRUE(sender.Valid());
        sender.SendTo(relay.UdpPort(), c.datagram);
        // Datagrams are handled in order: once slot 1's registration is in,
        // the case's datagram has been handled too.
        ASSERT_TRUE(relay.Register(*viewers[1], 1));

        // No case may move slot 0, so these two lines together catch a short datagram that was
        // read with the old bytes behind it.
        EXPECT_EQ(relay.RegisteredAt(0, sender), c.registers == 0);
        EXPECT_EQ(relay.RegisteredAt(0, *viewers[0]->udp), c.registers != 0);
        EXPECT_EQ(relay.RegisteredAt(2, sender), c.registers == 2);
        // Unlike the line above, this also fails when slot 2 was registered with an address other
        // than the sender's.
        EXPECT_EQ(relay.Endpoint().m_slots[2].IsRegistered(), c.registers == 2);
        // These slots have no viewer, so they stay unregistered even when the datagram names one
        // of them, as id 5 does.
        for (int id = 3; id < velunor::MAX_CLIENTS; ++id) {
            EXPECT_FALSE(relay.Endpoint().m_slots[id].IsRegistered());
        }
    }
}

// The first viewer holds slot 0, so the registration names slot 1 while it is free. It must not be
// remembered for the viewer that gets slot 1 next.
TEST(RegistrationTest, FreeSlotStaysUnregisteredWhenAViewerTakesIt) {
    Relay relay;
    auto first = relay.Join();
    ASSERT_NE(first, nullptr);
    first->udp->SendTo(relay.UdpPort(), Registration(1));
    // A refused registration changes nothing that could be waited for, so the relay is just given
    // time to handle it before the next viewer joins.
    relay.Settle();
    auto second = relay.Join();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(relay.Endpoint().m_slots[1].IsBusy());
    EXPECT_FALSE(relay.Endpoint().m_slots[1].IsRegistered());
}

TEST(SendTest, OneFrameToEachRegisteredSlotOnly) {
    Relay relay;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 4; ++i) {
        viewers.push_back(relay.Join());
        ASSERT_NE(viewers.back(), nullptr);
    }
    const Bytes frame = Frame();

    // All four slots are busy here, which shows that a connection alone brings no frames.
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    for (auto& viewer : viewers) {
        EXPECT_TRUE(Take(*viewer->udp).empty()) << "no one registered yet";
    }

    // Slots 0 and 3 registered, 1 and 2 busy but not.
    ASSERT_TRUE(relay.Register(*viewers[0], 0));
    ASSERT_TRUE(relay.Register(*viewers[3], 3));
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto got = Take(*viewers[i]->udp);
        if (i == 0 || i == 3) {
            ASSERT_EQ(got.size(), 1u);
            // One datagram equal to the whole frame: it is neither split nor given a header.
            EXPECT_EQ(got[0], frame);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST(SendTest, SlotOrderToOneSocketRegisteredForTwoSlots) {
    Relay relay;
    auto a = relay.Join();
    auto b = relay.Join();
    ASSERT_TRUE(a && b);
    // One datagram socket registered for both slots: it gets one copy per
    // slot, and nothing is merged or skipped.
    ASSERT_TRUE(relay.Register(*a, 0));
    // Drops only the datagram socket of b. Its connection stays open, so slot 1 remains busy and
    // can be registered from the socket of a.
    b->udp = nullptr;
    a->udp->SendTo(relay.UdpPort(), Registration(1));
    ASSERT_TRUE(win::PumpUntil([&] { return relay.RegisteredAt(1, *a->udp); }, 2s));
    const Bytes frame = Frame();
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    EXPECT_EQ(Take(*a->udp).size(), 2u);
}

// A slot holds one address, so a second registration moves the frames to the new socket instead of
// adding a receiver. The viewer's connection is not involved.
TEST(SendTest, LaterRegistrationReplacesTheAddress) {
    Relay relay;
    auto viewer = relay.Join();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(relay.Register(*viewer, 0));
    peers::UdpPeer second;
    second.SendTo(relay.UdpPort(), Registration(0));
    ASSERT_TRUE(win::PumpUntil([&] { return relay.RegisteredAt(0, second); }, 2s));
    const Bytes frame = Frame();
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    EXPECT_TRUE(Take(*viewer->udp).empty());
    EXPECT_EQ(Take(second).size(), 1u);
}

TEST(SendTest, NoFrameAfterTheSlotIsFreedOrTakenByANewViewer) {
    Relay relay;
    auto old = relay.Join();
    // Keeps slot 1 busy throughout, so slot 0 is the one freed and taken again.
    auto other = relay.Join();
    ASSERT_TRUE(old && other);
    ASSERT_TRUE(relay.Register(*old, 0));
    old->tcp->Close();
    // The relay learns of the closed connection through a message, so messages must be pumped
    // before the slot counts as free.
    ASSERT_TRUE(relay.PumpUntilFree(0));
    const Bytes frame = Frame();
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    EXPECT_TRUE(Take(*old->udp).empty());

    auto next = relay.Join();
    ASSERT_NE(next, nullptr);
    // The slot is busy again, but the new viewer must not inherit the old address. Frames resume
    // only after its own registration.
    EXPECT_TRUE(relay.Endpoint().m_slots[0].IsBusy());
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    EXPECT_TRUE(Take(*old->udp).empty());
    EXPECT_TRUE(Take(*next->udp).empty()) << "not registered yet";
    ASSERT_TRUE(relay.Register(*next, 0));
    relay.Endpoint().Send(frame.data(), velunor::FRAME_BYTES);
    EXPECT_EQ(Take(*next->udp).size(), 1u);
}

// With no socket open there is nothing to receive, so the test shows that the call returns and
// leaves the own id unset.
TEST(SendTest, SendBeforeStartSendsNothing) {
    velunor::CRelayEndpoint endpoint;
    const Bytes frame = Frame();
    endpoint.Send(frame.data(), velunor::FRAME_BYTES);
    EXPECT_EQ(endpoint.m_ownId, -1);
}

// A relay whose read events are counted (the kit's observed endpoint), with viewers that joined in
// order (slots 0, 1, ...) and a listener in slot 0, registered.
struct CountedRelay {
    explicit CountedRelay(int others) : relay(Counted()) {
        listener = relay.Join();
        for (int i = 0; i < others; ++i) {
            viewers.push_back(relay.Join());
        }
    }
    // Runs while relay is being constructed. The relay takes ownership of the endpoint, and the
    // plain pointer kept here stays valid as long as relay does.
    std::unique_ptr<velunor::CNetEndpoint> Counted() {
        auto counting = std::make_unique<testkit::ObservedEndpoint>();
        endpoint = counting.get();
        return counting;
    }
    // Must be asserted before the rig is used, since the constructor cannot report a failed join.
    // It also registers the listener, which then receives whatever the endpoint sends to its
    // slots.
    bool Ready() {
        return listener &&
               std::all_of(viewers.begin(), viewers.end(),
                           [](const auto& v) { return v != nullptr; }) &&
               relay.Register(*listener, 0);
    }

    // Must stay declared before relay. Members are initialized in this order, so declared later,
    // the null here would overwrite the pointer that Counted stored.
    testkit::ObservedEndpoint* endpoint = nullptr;
    Relay relay;
    std::unique_ptr<Viewer> listener;
    std::vector<std::unique_ptr<Viewer>> viewers;
};

TEST(OwnHelloTest, BytesOnAConnectionAreReadInOnePieceAndDropped) {
    CountedRelay rig(1);
    ASSERT_TRUE(rig.Ready());
    auto& talker = rig.viewers[0];

    // A hello after the first four bytes of a read is no hello.
    Bytes junk(20, 0x00);
    // Followed by zeros, these two bytes look like a hello for id 0 at offset 8. An endpoint that
    // searched the data would set its own id to 0 and send a registration to the listener.
    junk[8] = junk[9] = 0xFF;
    talker->tcp->Write(junk);
    ASSERT_TRUE(win::PumpUntil([&] { return rig.endpoint->reads >= 1; }, 2s));
    // Gives a second read the time to show up, so that the count of one below means something.
    rig.relay.Settle();
    EXPECT_EQ(rig.endpoint->reads, 1U) << "all 20 bytes in one read";
    EXPECT_EQ(rig.endpoint->m_ownId, -1);
    EXPECT_TRUE(Take(*rig.listener->udp).empty());
}

TEST(OwnHelloTest, HelloSetsOwnIdAndRegistersWithEveryViewer) {
    CountedRelay rig(2);
    ASSERT_TRUE(rig.Ready());
    auto& talker = rig.viewers[0];
    auto& quiet = rig.viewers[1];
    // The talker, in slot 1, is registered and the quiet viewer, in slot 2, is not. Only
    // registered slots are to be told the new id.
    ASSERT_TRUE(rig.relay.Register(*talker, 1));

    // The id follows the two tag bytes, low byte first: 0x05, 0x00 is 5.
    talker->tcp->Write(Bytes{0xFF, 0xFF, 0x05, 0x00});
    ASSERT_TRUE(win::PumpUntil([&] { return rig.relay.Endpoint().m_ownId == 5; }, 2s));
    for (auto* viewer : {rig.listener.get(), talker.get()}) {
        const auto got = Take(*viewer->udp);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], Registration(5));
    }
    EXPECT_TRUE(Take(*quiet->udp).empty());

    // Three bytes hold no hello, even with the rest of the last one still
    // in the receive area. (From another connection: the talker's next
    // hello within a second would be dropped anyway.)
    const std::uint64_t reads = rig.endpoint->reads;
    // Completed by the 0x00 left from the earlier hello, these bytes would read as id 7, and both
    // checks below would fail.
    quiet->tcp->Write(Bytes{0xFF, 0xFF, 0x07});
    ASSERT_TRUE(win::PumpUntil([&] { return rig.endpoint->reads > reads; }, 2s));
    EXPECT_EQ(rig.relay.Endpoint().m_ownId, 5);
    EXPECT_TRUE(Take(*rig.listener->udp).empty());
}

TEST(OwnHelloTest, EachConnectionIsAnsweredAtMostOnceASecond) {
    CountedRelay rig(2);
    ASSERT_TRUE(rig.Ready());
    auto& talker = rig.viewers[0];
    auto& other = rig.viewers[1];
    const auto helloFrom = [&](Viewer& viewer, std::uint8_t id) {
        // The read count rises for a dropped hello too, so the helper can wait for the relay in
        // either case. It then returns what the listener received since the last call.
        const std::uint64_t reads = rig.endpoint->reads;
        viewer.tcp->Write(Bytes{0xFF, 0xFF, id, 0x00});
        EXPECT_TRUE(win::PumpUntil([&] { return rig.endpoint->reads > reads; }, 2s));
        rig.relay.Settle(20ms);
        return Take(*rig.listener->udp);
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(helloFrom(*talker, 5), std::vector<Bytes>{Registration(5)})
        << "the first is answered";
    const auto again = helloFrom(*talker, 6);
    // The time runs from before the first hello to after the second, so less than a second here
    // proves they were that close. On a slower run the second may rightly be answered, and the
    // checks are left out.
    if (std::chrono::steady_clock::now() - start < 1s) {
        EXPECT_TRUE(again.empty()) << "a second hello on the connection within a second";
        EXPECT_EQ(rig.relay.Endpoint().m_ownId, 5);
    }
    // The limit belongs to the connection, so this hello is answered at once, whatever the talker
    // sent before.
    EXPECT_EQ(helloFrom(*other, 7), std::vector<Bytes>{Registration(7)}) << "another connection";

    // The condition never holds, so this pumps messages for the full 1100 ms. That is past the
    // limit even when it is counted from the talker's dropped hello.
    win::PumpUntil([] { return false; }, 1100ms);
    EXPECT_EQ(helloFrom(*talker, 3), std::vector<Bytes>{Registration(3)}) << "a second later";
    EXPECT_EQ(rig.relay.Endpoint().m_ownId, 3);
}

}  // namespace
}  // namespace relaytest
