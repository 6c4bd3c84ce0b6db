#pragma once
// A relay endpoint in the server role on a fresh loopback port, its socket
// events routed from a message-only window as the main window routes them.

#include <cstdint>
#include <memory>

#include "LoopbackViewer.h"
#include "net/RelayEndpoint.h"
#include "platform/win/Window.h"

namespace outtest {

// A started endpoint whose socket events go to the window, on a port that
// was free (another test may take one first: a few are tried), or null.
inline std::unique_ptr<velunor::CRelayEndpoint> StartOnFreshPort(win::HWND window,
                                                                 std::uint16_t& port) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto endpoint = std::make_unique<velunor::CRelayEndpoint>();
        port = FreshPort();
        if (port != 0 && endpoint->Start(window, port)) {
            return endpoint;
        }
    }
    return nullptr;
}

class LoopbackRelay : public win::WindowProcedure {
public:
    LoopbackRelay() {
        window = win::CreateMessageWindow(this);
        endpoint = StartOnFreshPort(window, port);
        started = endpoint != nullptr;
    }
    ~LoopbackRelay() override {
        endpoint.reset();
        win::DestroyWindow(window);
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override {
        if (endpoint) {
            endpoint->HandleSocketMessage(hwnd, message, wParam, lParam);
        }
        return 0;
    }

    win::HWND window = nullptr;
    std::unique_ptr<velunor::CRelayEndpoint> endpoint;
    std::uint16_t port = 0;
    bool started = false;
};

}  // namespace outtest
