#pragma once
// The endpoint the main window creates: the network endpoint in the server
// role.

#include "net/NetEndpoint.h"

namespace velunor {

// Adds nothing of its own: each override calls the CNetEndpoint version.
class CRelayEndpoint : public CNetEndpoint {
public:
    CRelayEndpoint();
    ~CRelayEndpoint() override;

    bool OnClose(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;
    bool OnReceive(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;
    bool OnReceiveFrom(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) override;
};

}  // namespace velunor
