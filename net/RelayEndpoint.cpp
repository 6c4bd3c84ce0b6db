/*
 * Passes close, read and datagram events straight on to the base handlers; accept and connect
 * events have no override here, so the same virtual calls reach the base class directly.
 */
#include "net/RelayEndpoint.h"

namespace velunor {

CRelayEndpoint::CRelayEndpoint() = default;

CRelayEndpoint::~CRelayEndpoint() = default;

bool CRelayEndpoint::OnClose(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    return CNetEndpoint::OnClose(window, wParam, lParam);
}

bool CRelayEndpoint::OnReceive(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    return CNetEndpoint::OnReceive(window, wParam, lParam);
}

bool CRelayEndpoint::OnReceiveFrom(win::HWND window, win::WPARAM wParam, win::LPARAM lParam) {
    return CNetEndpoint::OnReceiveFrom(window, wParam, lParam);
}

}  // namespace velunor
