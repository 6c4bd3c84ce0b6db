/*
 * Measures the CPU time of a gateway that serves WebRTC sessions to a browser. PrintWebRtcFigures,
 * in the ordinary process, starts the same program again inside a new network namespace; there
 * RunWebRtcInNamespace builds the network, the gateway and a thread that publishes pictures. A
 * script run in the browser's page opens the sessions in steps, and CPU time is sampled after each
 * step, so a later step keeps the sessions of the earlier ones. The child prints the figures
 * itself, and only its exit status goes back to the parent.
 */
#include "bench/gateway/WebRtcFigures.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/gateway/Chromium.h"
#include "tools/gateway/lib/H264Feed.h"
#include "tools/gateway/lib/HttpServer.h"
#include "tools/gateway/lib/PictureHub.h"
#include "tools/gateway/lib/WhepSessions.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPicturesPerSecond = 30;

// RUSAGE_SELF counts the threads of this process and none of the browser's processes, so the
// decoding done there stays out of the gateway's figure.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `count` sessions from the page, each connected and decoding, or the
// reason why not; they stay open until kClose.
constexpr const char* kOpen = R"js((async (count) => {
  const sleep = (t) => new Promise((r) => setTimeout(r, t));
  window.sessions = window.sessions || [];
  for (let i = 0; i < count; i++) {
    const pc = new RTCPeerConnection();
    pc.addTransceiver("video", { direction: "recvonly" });
    await pc.setLocalDescription(await pc.createOffer());
    const r = await fetch("/whep", { method: "POST", body: pc.localDescription.sdp,
                                     headers: { "Content-Type": "application/sdp" } });
    const text = await r.text();
    if (r.status !== 201) return "answered " + r.status + ": " + text;
    await pc.setRemoteDescription({ type: "answer", sdp: text });
    window.sessions.push({ pc, where: r.headers.get("Location") });
  }
  const t0 = Date.now();
  for (;;) {
    let decoding = 0;
    for (const s of window.sessions) {
      const stats = await s.pc.getStats();
      stats.forEach((v) => { if (v.type === "inbound-rtp" && v.framesDecoded > 0) decoding++; });
    }
    if (decoding === window.sessions.length) return "ok";
    if (Date.now() - t0 > 20000) return decoding + " of " + window.sessions.length + " decoding";
    await sleep(200);
  }
}))js";

// Ends what kOpen left in window.sessions, also when kOpen gave up halfway. Each DELETE goes to
// the Location the gateway answered for that session, and emptying the list leaves a second call
// nothing to do.
constexpr const char* kClose = R"js((async () => {
  for (const s of window.sessions || []) {
    await fetch(s.where, { method: "DELETE" });
    s.pc.close();
  }
  window.sessions = [];
  return "ok";
})())js";

}  // namespace

int RunWebRtcInNamespace(double seconds) {
    mallopt(M_ARENA_MAX, 4);  // as the program runs
    // The steps are chained with &&, so the first failure ends the setup. IPv6 goes off before the
    // veth pair exists, so that its ends get no IPv6 addresses; loopback is down in a new
    // namespace and must be raised; and velunor-b must be up for velunor-a to have a link. The
    // default route comes last because it needs the address and the raised interface.
    if (std::system("echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                    "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                    "ip link set lo up && ip link add velunor-a type veth peer name velunor-b && "
                    "ip addr add 198.18.0.1/24 dev velunor-a && ip link set velunor-a up && "
                    "ip link set velunor-b up && "
                    "ip route add default via 198.18.0.2 dev velunor-a") != 0) {
        std::fprintf(stderr, "bench_gateway: cannot set up the namespace's network\n");
        return 1;
    }
    gateway::PictureHub hub;
    gateway::H264Feed feed;
    gateway::WebRtcOptions webrtc;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    webrtc.address = loopback;
    gateway::WhepSessions whep(webrtc, feed);
    gateway::HttpOptions options;
    options.address = loopback;
    options.port = 0;
    options.maxClients = 200;
    options.whep = &whep;
    gateway::HttpServer server(hub, options, [] { return std::string("{}"); });
    hub.AddListener([&](const std::shared_ptr<const gateway::Picture>&) { server.OnPicture(); });
    hub.AddListener(
        [&](const std::shared_ptr<const gateway::Picture>& picture) { feed.OnPicture(picture); });
    std::string error;
    // Started from the feed outwards and stopped in the reverse order at the end; the first
    // failure skips the remaining starts.
    if (!feed.Start(error) || !whep.Start(error) || !server.Start(error)) {
        std::fprintf(stderr, "bench_gateway: %s\n", error.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    // Pictures are published during the step with 0 sessions too, so cpu[0] is the cost of the
    // gateway without a peer.
    std::thread publisher([&] {
        std::array<std::uint8_t, viewer::kPictureBytes> rgb{};
        const auto start = Clock::now();
        for (std::uint64_t n = 0; !stop; ++n) {
            std::this_thread::sleep_until(
                start + n * std::chrono::microseconds(1000000 / kPicturesPerSecond));
            for (int k = 0; k < viewer::kPictureHeight; ++k) {
                for (int m = 0; m < viewer::kPictureWidth; ++m) {
                    std::uint8_t* px = &rgb[3 * (viewer::kPictureWidth * k + m)];
                    px[0] = static_cast<std::uint8_t>(32 + 2 * m);
                    px[1] = static_cast<std::uint8_t>(2 * k);
                    px[2] = static_cast<std::uint8_t>(n);
                }
            }
            hub.Publish(rgb, Clock::now());
        }
    });
    gatewaytest::Chromium browser;
    int status = 0;
    double cpu[3] = {0, 0, 0};
    const int counts[3] = {0, 1, 50};
    if (!browser.Start("/tmp/velunor-bench-gateway-chromium.log", {}, error) ||
        !browser.Open("http://127.0.0.1:" + std::to_string(server.port()) + "/stats.json", error)) {
        std::fprintf(stderr, "bench_gateway: %s\n", error.c_str());
        status = 1;
    }
    int open = 0;
    for (int i = 0; i < 3 && status == 0; ++i) {
        // The counts are totals and the script gets the difference: 0, then 1, then 49. With 0 it
        // has no session to wait for and returns ok at once.
        const auto opened = browser.Evaluate(
            std::string(kOpen) + "(" + std::to_string(counts[i] - open) + ")", 120s, error);
        if (!opened || opened->toString() != "ok") {
            std::fprintf(stderr, "bench_gateway: %d sessions: %s\n", counts[i],
                         opened ? opened->toString().toStdString().c_str() : error.c_str());
            status = 1;
            break;
        }
        open = counts[i];
        std::this_thread::sleep_for(1s);
        const double before = CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu[i] = 100.0 * (CpuSeconds() - before) /
                 std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Runs after a failed step as well. The gateway must still be up here to answer the DELETEs;
    // the publisher is joined next, so that no listener is called once the server and the feed
    // have stopped.
    browser.Evaluate(kClose, 60s, error);
    browser.Kill();
    stop = true;
    publisher.join();
    server.Stop();
    whep.Stop();
    feed.Stop();
    if (status == 0) {
        std::printf("webrtc sessions %d: gateway cpu %.2f %%\n", counts[0], cpu[0]);
        std::printf("webrtc sessions %d: gateway cpu %.2f %%\n", counts[1], cpu[1]);
        std::printf("webrtc sessions %d: gateway cpu %.2f %%\n", counts[2], cpu[2]);
        // With 3 percent for one session the goal for 50 is 2 * 3 + 5 = 11 percent. Missing it
        // adds a word to the line but leaves the exit status at 0.
        const double goal = 2 * cpu[1] + 5;
        std::printf(
            "cpu percent with 50 webrtc sessions: %.2f (goal at most 2 x 1 session + 5 = "
            "%.2f)%s\n",
            cpu[2], goal, cpu[2] <= goal ? "" : " MISSED");
    }
    return status;
}

int PrintWebRtcFigures(const char* self, double seconds) {
    if (gatewaytest::FindChromium().empty()) {
        std::printf("webrtc: no chromium, no figures\n");
        return 1;
    }
    // The child writes to the same standard output. Lines still in this process's buffer would
    // come out after the child's when the output is a file or a pipe.
    std::fflush(stdout);
    const std::string command = std::string("unshare --net -- ") + self +
                                " --webrtc-in-namespace " + std::to_string(seconds);
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::printf(
            "webrtc: no figures (the run in a network namespace failed: needs root, "
            "or user namespaces, and chromium)\n");
        return 1;
    }
    return 0;
}
