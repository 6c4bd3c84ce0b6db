// The cost of one Send of a frame datagram to eight registered viewers on
// loopback, next to eight plain sendto calls to the same viewers from a raw
// socket, measured in the same run in alternating batches. The last line
// is "send ratio: R", the layer's cost over the plain calls'.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/send/Viewers.h"
#include "net/RelayEndpoint.h"
#include "platform/qt/engine/QtEngine.h"
#include "platform/win/Pump.h"
#include "tests/kit/RelayHost.h"

namespace {

using namespace std::chrono_literals;

// Sorts its own copy and needs at least one value. The 31 batch times give the one at index 15,
// with 15 on each side, so a few batches disturbed by other work hardly move it.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    qtplat::CoreEngineScope engine;
    testkit::RelayHost host(std::make_unique<velunor::CRelayEndpoint>());
    if (!host.Start(0)) {
        return 1;
    }
    velunor::CNetEndpoint& endpoint = *host.net();
    constexpr int viewerCount = velunor::MAX_CLIENTS;
    sendbench::Viewers viewers(host.tcpPort(), viewerCount);
    // PollHellos is the condition of the pump, so this thread's messages keep moving between polls
    // and the relay can answer while the viewers wait.
    if (!win::PumpUntil([&] { return viewers.PollHellos(); }, 5s)) {
        std::fprintf(stderr, "bench_send: the viewers got no hellos\n");
        return 1;
    }
    std::vector<std::uint16_t> ports;
    // A viewer registers with the slot number from its hello, so this has to follow the wait
    // above. The ports are noted now, while this thread may still use the datagram sockets.
    for (int i = 0; i < viewerCount; ++i) {
        viewers.Register(i, host.udpPort());
        ports.push_back(viewers.UdpPort(i));
    }
    const bool registered = win::PumpUntil(
        [&] {
            return std::all_of(std::begin(endpoint.m_slots), std::end(endpoint.m_slots),
                               [](const velunor::CClientSlot& s) { return s.IsRegistered(); });
        },
        5s);
    if (!registered) {
        std::fprintf(stderr, "bench_send: the viewers could not register\n");
        return 1;
    }
    // Started before the timed loop so that the receive buffers are emptied while both sides send.
    viewers.StartDraining();

    std::vector<char> frame(velunor::FRAME_BYTES, 0x55);
    sendbench::PlainSender plain;
    constexpr int batches = 31;
    constexpr int rounds = 200;
    std::vector<double> layerTimes;
    std::vector<double> plainTimes;
    // Each pass times 200 Sends and then 200 rounds of plain sendto, so a slow change in the
    // machine's load falls on both sides alike. The 32 passes leave 31 results a side.
    for (int b = 0; b < batches + 1; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r) {
            endpoint.Send(frame.data(), velunor::FRAME_BYTES);
        }
        const std::chrono::duration<double, std::micro> elapsed =
            std::chrono::steady_clock::now() - start;
        const double plainMicros =
            plain.MicrosPerRound(ports, frame.data(), velunor::FRAME_BYTES, rounds);
        if (b > 0) {  // the first batch warms up
            layerTimes.push_back(elapsed.count() / rounds);
            plainTimes.push_back(plainMicros);
        }
    }
    // Joins the drainer, so the count printed below no longer changes. It covers the datagrams of
    // both sides, warm-up included.
    viewers.StopDraining();

    const double layer = Median(layerTimes);
    const double base = Median(plainTimes);
    std::printf("viewers: %d, datagram: %d bytes, %d batches of %d calls (medians)\n", viewerCount,
                velunor::FRAME_BYTES, batches, rounds);
    std::printf("Send through the socket layer: %.2f us per call\n", layer);
    std::printf("8 plain sendto calls:          %.2f us per round\n", base);
    std::printf("datagrams drained: %llu\n",
                static_cast<unsigned long long>(viewers.DatagramsReceived()));
    std::printf("send ratio: %.3f\n", layer / base);
    return 0;
}
