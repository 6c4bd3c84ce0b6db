// velunor-gateway: one viewer of a Velunor relay that serves its picture to
// browsers (a page, MJPEG, snapshots) and to players and media servers (RTSP).
#include <arpa/inet.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/Gateway.h"
#include "tools/gateway/lib/GatewayArgs.h"
#include "tools/gateway/lib/PasswordInput.h"
#include "tools/gateway/lib/TlsFiles.h"
#include "tools/gateway/lib/WhepSessions.h"

namespace {

// Gives the address in dotted form for the log. The buffer holds the longest IPv4 text with its
// ending zero, and stays "?" should the conversion fail.
std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// --hash-password: the password file's line for `user` on standard output.
int PrintPasswordLine(const std::string& user) {
    std::string error;
    auto password = gateway::ReadNewPassword(error);
    std::optional<std::string> hash;
    if (password) {
        hash = gateway::HashPassword(*password, error);
        std::fill(password->begin(), password->end(), '\0');
    }
    if (!hash) {
        std::fprintf(stderr, "velunor-gateway: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s:%s\n", user.c_str(), hash->c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
}

// SIGHUP: the certificate and key read again for new connections; one line
// either way.
void ReloadCertificate(gateway::Gateway& gw, const gateway::GatewayArgs& args) {
    std::string error;
    const auto pem = gateway::ReadTlsFiles(args.tlsCert, args.tlsKey, error);
    if (!pem || !gw.UseCertificate(*pem, error)) {
        std::fprintf(stderr, "velunor-gateway: %s; the certificate in use stays\n", error.c_str());
        return;
    }
    const auto identity = gw.certificate();
    std::fprintf(stderr,
                 "velunor-gateway: certificate %s read again (serial %s): new connections get "
                 "it\n",
                 args.tlsCert.c_str(), identity ? identity->serial().c_str() : "?");
}

int Run(int argc, char** argv) {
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
    if (args->hashPasswordUser) {
        return PrintPasswordLine(*args->hashPasswordUser);
    }

    std::optional<gateway::Credentials> credentials;
    if (!args->passwordFile.empty()) {
        credentials = gateway::ReadCredentials(args->passwordFile, error);
        if (!credentials) {
            std::fprintf(stderr, "velunor-gateway: %s\n", error.c_str());
            return 2;
        }
    }

    std::optional<gateway::TlsPem> tls;
    if (!args->tlsCert.empty()) {
        tls = gateway::ReadTlsFiles(args->tlsCert, args->tlsKey, error);
        if (!tls) {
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
    config.http.requestDeadline = std::chrono::seconds(args->requestTimeout);
    config.http.credentials = credentials;
    if (args->rtsp) {
        gateway::RtspOptions rtsp;
        rtsp.address = args->AddressFor(*args->rtsp);
        rtsp.port = args->rtsp->port;
        rtsp.credentials = credentials;
        rtsp.maxClients = args->maxClients;
        rtsp.firstRequestTimeout = std::chrono::seconds(args->requestTimeout);
        config.rtsp = rtsp;
    }
    config.jpegQuality = args->quality;
    config.publish = args->publish;
    config.tls = std::move(tls);
    gateway::WebRtcOptions webrtc;
    webrtc.stun = args->stun;
    webrtc.turn = args->turn;
    webrtc.minPort = args->webrtcMinPort;
    webrtc.maxPort = args->webrtcMaxPort;
    // WebRTC's plugins are recommended, not required: without them the
    // gateway serves the rest and says so once it serves (its page plays
    // MJPEG). A WebRTC option given asks for it, and then their absence ends
    // the start.
    const bool webrtcAsked = !args->stun.empty() || !args->turn.empty() || args->webrtcMinPort != 0;
    const std::string noWebrtc = gateway::WhepSessions::Unavailable();
    if (noWebrtc.empty() || webrtcAsked) {
        config.webrtc = webrtc;
    }

    // SIGINT and SIGTERM end the gateway, SIGHUP reads the certificate again
    // (with TLS; without, it ends the gateway as before); they are waited
    // for, not handled.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGPIPE);
    if (config.tls) {
        sigaddset(&stopSignals, SIGHUP);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts

    gateway::Gateway gw(config);
    if (!gw.Start(error)) {
        std::fprintf(stderr, "velunor-gateway: %s\n", error.c_str());
        return 2;
    }
    const char* secure = config.tls ? "s" : "";
    std::fprintf(stderr, "velunor-gateway: serving http%s://%s:%u/%s\n", secure,
                 AddressText(config.http.address).c_str(), gw.http().port(),
                 credentials ? " (basic authentication)" : "");
    if (!config.webrtc) {
        std::fprintf(stderr, "velunor-gateway: WebRTC off: %s; the page plays MJPEG\n",
                     noWebrtc.c_str());
    }
    if (gw.rtsp() != nullptr) {
        std::fprintf(stderr, "velunor-gateway: serving rtsp%s://%s:%u%s%s\n", secure,
                     AddressText(config.rtsp->address).c_str(), gw.rtsp()->port(),
                     gateway::kRtspPath, credentials ? " (basic authentication)" : "");
    }
    if (credentials && !credentials->hashed) {
        std::fprintf(stderr,
                     "velunor-gateway: the password file %s holds the password itself: store "
                     "its hash instead (velunor-gateway --hash-password)\n",
                     args->passwordFile.c_str());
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
        if (signal == SIGHUP) {
            ReloadCertificate(gw, *args);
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

}  // namespace

int main(int argc, char** argv) {
    // A few malloc arenas, not one for each of the many threads (the
    // libraries' among them): each reserves 64 MiB of address space, which
    // under an address-space limit ran out inside the RTSP library, whose
    // failure there is a crash.
    mallopt(M_ARENA_MAX, 4);
    // A thread or memory that cannot be had at start (an address-space
    // limit, a thread limit) ends the gateway with one line, as any other
    // server that cannot start does.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velunor-gateway: cannot run: %s\n", e.what());
        return 2;
    }
}
