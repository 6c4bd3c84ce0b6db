// velunor-gateway: one viewer of a Velunor relay that serves its picture to
// browsers (a page, MJPEG, snapshots) and to players and media servers (RTSP).
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/Gateway.h"
#include "tools/gateway/lib/GatewayArgs.h"

namespace {

std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace

static int Run(int argc, char** argv) {
    std::string error;
    const auto args =
        gateway::ParseGatewayArgs(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args) {
        std::fprintf(stderr, "velunor-gateway: %s\n%s", error.c_str(), gateway::GatewayUsage());
        return 2;
    }
    if (args->help) {
        std::fputs(gateway::GatewayUsage(), stdout);
        return 0;
    }
    if (args->version) {
        std::puts("velunor-gateway " VELUNOR_VERSION);
        return 0;
    }

    std::optional<gateway::Credentials> credentials;
    if (!args->passwordFile.empty()) {
        credentials = gateway::ReadCredentials(args->passwordFile, error);
        if (!credentials) {
            std::fprintf(stderr, "velunor-gateway: %s\n", error.c_str());
            return 2;
        }
    }

    gateway::GatewayConfig config;
    config.relay.host = args->host;
    config.relay.port = args->port;
    config.relay.retryFirstConnect = true;  // the relay may start later
    config.http.address = args->AddressFor(args->http);
    config.http.port = args->http.port;
    config.http.maxClients = args->maxClients;
    config.http.credentials = credentials;
    if (args->rtsp) {
        gateway::RtspOptions rtsp;
        rtsp.address = args->AddressFor(*args->rtsp);
        rtsp.port = args->rtsp->port;
        rtsp.credentials = credentials;
        config.rtsp = rtsp;
    }
    config.jpegQuality = args->quality;

    // SIGINT and SIGTERM end the gateway; they are waited for, not handled.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts

    gateway::Gateway gw(config);
    if (!gw.Start(error)) {
        std::fprintf(stderr, "velunor-gateway: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "velunor-gateway: serving http://%s:%u/%s\n",
                 AddressText(config.http.address).c_str(), gw.http().port(),
                 credentials ? " (basic authentication)" : "");
    if (gw.rtsp() != nullptr) {
        std::fprintf(stderr, "velunor-gateway: serving rtsp://%s:%u%s\n",
                     AddressText(config.rtsp->address).c_str(), gw.rtsp()->port(),
                     gateway::kRtspPath);
    }

    // Tell what the viewer of the relay does, as it changes.
    viewer::Phase told = viewer::Phase::Connecting;
    std::string toldError;
    const timespec slice{0, 200 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &slice);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
        const viewer::ClientSnapshot v = gw.viewer();
        if (v.phase == told && v.error == toldError) {
            continue;
        }
        if (v.phase == viewer::Phase::Receiving) {
            std::fprintf(stderr, "velunor-gateway: relay %s: slot %d, receiving\n",
                         gw.relayText().c_str(), v.slot);
        } else if (v.phase == viewer::Phase::Retrying) {
            std::fprintf(stderr, "velunor-gateway: %s; trying again every 2 s\n", v.error.c_str());
        } else if (v.phase == viewer::Phase::WaitingForSlot) {
            std::fprintf(stderr, "velunor-gateway: relay %s: waiting for a free slot\n",
                         gw.relayText().c_str());
        }
        told = v.phase;
        toldError = v.error;
    }
    gw.Stop();
    return 0;
}

int main(int argc, char** argv) {
    // A thread or memory that cannot be had (an address-space limit, say)
    // ends the gateway with one line, as any other start failure.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velunor-gateway: cannot run: %s\n", e.what());
        return 2;
    }
}
