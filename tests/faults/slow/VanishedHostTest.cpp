// A viewer whose host vanishes without closing its connection: TCP
// keep-alive notices, and the slot is freed within about half a minute; a
// live viewer that reads nothing at all keeps its slot.
//
// The relay runs in a network namespace of the test's own and the vanishing
// viewer in a second one, joined by a veth pair with addresses 10.200.x.1
// and 10.200.x.2 that exist only inside those namespaces. Cutting the pair
// makes the viewer's host vanish. Needs root and iproute2; skipped without.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/faults/kit/LoopbackPeers.h"
#include "tests/faults/kit/RelayHost.h"

using namespace std::chrono_literals;

namespace velunor::faults {
namespace {

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two namespaces and the veth pair between them, removed on destruction.
class NamespacePair {
public:
    NamespacePair() {
        const int id = static_cast<int>(::getpid() % 200) + 1;
        m_relay = "vlnr-relay-" + std::to_string(::getpid());
        m_viewer = "vlnr-viewer-" + std::to_string(::getpid());
        m_relayLink = "vlnr" + std::to_string(::getpid()) + "r";
        m_viewerLink = "vlnr" + std::to_string(::getpid()) + "v";
        relayAddress = "10.200." + std::to_string(id) + ".1";
        viewerAddress = "10.200." + std::to_string(id) + ".2";
        m_ok =
            Run("ip netns add " + m_relay) && Run("ip netns add " + m_viewer) &&
            Run("ip link add " + m_relayLink + " netns " + m_relay + " type veth peer name " +
                m_viewerLink + " netns " + m_viewer) &&
            Run("ip -n " + m_relay + " addr add " + relayAddress + "/30 dev " + m_relayLink) &&
            Run("ip -n " + m_viewer + " addr add " + viewerAddress + "/30 dev " + m_viewerLink) &&
            Run("ip -n " + m_relay + " link set lo up") &&
            Run("ip -n " + m_relay + " link set " + m_relayLink + " up") &&
            Run("ip -n " + m_viewer + " link set " + m_viewerLink + " up");
    }
    ~NamespacePair() {
        Run("ip netns del " + m_viewer);
        Run("ip netns del " + m_relay);
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ok() const { return m_ok; }
    // The viewer's host vanishes: the pair is gone, nothing says goodbye.
    bool Cut() { return Run("ip -n " + m_viewer + " link del " + m_viewerLink); }
    std::string relayPath() const { return "/run/netns/" + m_relay; }
    std::string viewerPath() const { return "/run/netns/" + m_viewer; }

    std::string relayAddress;
    std::string viewerAddress;

private:
    std::string m_relay, m_viewer, m_relayLink, m_viewerLink;
    bool m_ok = false;
};

// Runs `work` on the calling thread inside the namespace at `path`, then
// returns the thread to the namespace it was in. Sockets made meanwhile stay
// in the namespace they were made in.
bool InNamespace(const std::string& path, const std::function<void()>& work) {
    Fd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    Fd there(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!home.valid() || !there.valid() || ::setns(there.get(), CLONE_NEWNET) != 0) {
        return false;
    }
    work();
    return ::setns(home.get(), CLONE_NEWNET) == 0;
}

TEST(VanishedHost, KeepAliveFreesTheSlotAndASilentViewerKeepsIts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for network namespaces";
    }
    NamespacePair net;
    if (!net.ok()) {
        GTEST_SKIP() << "cannot make network namespaces (ip netns)";
    }

    RelayHost relay;
    TcpViewer silent;
    UdpViewer silentUdp;
    bool started = false;
    ASSERT_TRUE(InNamespace(net.relayPath(), [&] {
        started = relay.Start(0);
        if (started) {
            silent.Open(relay.tcpPort());
            silentUdp.Open();
        }
    }));
    ASSERT_TRUE(started);
    ASSERT_TRUE(relay.PumpUntil([&] { return silent.Poll() && silent.HelloSlot(); }, 2s));
    silentUdp.Register(relay.udpPort(), *silent.HelloSlot());
    ASSERT_TRUE(relay.PumpUntil([&] { return relay.RegisteredSlots() == 1; }, 2s));

    TcpViewer remote;
    UdpViewer remoteUdp;
    ASSERT_TRUE(InNamespace(net.viewerPath(), [&] {
        remote.Open(relay.tcpPort(), net.viewerAddress.c_str(), net.relayAddress.c_str());
        remoteUdp.Open(net.viewerAddress.c_str());
    }));
    ASSERT_TRUE(relay.PumpUntil([&] { return remote.Poll() && remote.HelloSlot(); }, 3s));
    const int remoteSlot = *remote.HelloSlot();
    remoteUdp.Register(relay.udpPort(), remoteSlot, net.relayAddress.c_str());
    ASSERT_TRUE(relay.PumpUntil([&] { return relay.RegisteredSlots() == 2; }, 3s));

    // Frames flow to both; the silent viewer reads none of them.
    relay.StartTicks();
    int frames = 0;  // the condition is looked at many times: it only adds up
    ASSERT_TRUE(relay.PumpUntil([&] { return (frames += remoteUdp.Drain()) > 0; }, 2s));
    ASSERT_TRUE(net.Cut());
    const auto cut = std::chrono::steady_clock::now();

    // Keep-alive: 10 s idle, then 3 probes 5 s apart: about 25 s.
    ::testing::internal::CaptureStderr();
    const bool freed =
        relay.PumpUntil([&] { return relay.endpoint().m_slots[remoteSlot].m_socket == 0; }, 45s);
    const auto took = std::chrono::steady_clock::now() - cut;
    const std::string log = ::testing::internal::GetCapturedStderr();
    relay.StopTicks();
    ASSERT_TRUE(freed) << "the vanished viewer still holds its slot";
    EXPECT_LT(took, 40s);
    EXPECT_GE(took, 9s) << "freed before any keep-alive could have failed";
    EXPECT_NE(log.find("velunor: slot " + std::to_string(remoteSlot) +
                       " freed (host gone: keep-alive)\n"),
              std::string::npos)
        << log;

    EXPECT_EQ(relay.BusySlots(), 1);
    EXPECT_EQ(relay.SlotOfPeerPort(ws::ntohs(silent.LocalAddress().port)), *silent.HelloSlot());
    EXPECT_TRUE(silent.Poll()) << "the silent viewer's connection was closed";
    EXPECT_EQ(relay.CheckSlots(), "");
}

}  // namespace
}  // namespace velunor::faults
