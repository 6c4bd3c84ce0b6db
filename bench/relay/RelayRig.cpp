#include "bench/relay/RelayRig.h"

#include "bench/relay/FreePort.h"
#include "net/Protocol.h"
#include "net/RelayEndpoint.h"
#include "output/FrameTick.h"
#include "output/PreviewControlId.h"
#include "platform/win/DefWindowProc.h"
#include "platform/win/Gdi.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"

namespace relaybench {

RelayRig::RelayRig(velunor::FrameStore* store, std::size_t maxTicks)
    : m_store(store), m_datagram(velunor::FRAME_BYTES, 0) {
    m_ticks.reserve(maxTicks);
}

RelayRig::~RelayRig() {
    StopTimer();
    m_endpoint.reset();
    if (m_window != nullptr) {
        win::DestroyWindow(m_window);
    }
}

bool RelayRig::Start(std::uint16_t port) {
    win::WindowCreateParams main;
    main.className = "dialog";
    main.style = win::WS_POPUP;
    main.rect = win::RECT{0, 0, 142, 161};
    main.procedure = this;
    m_window = win::CreateWindowObject(main);
    win::WindowCreateParams control;
    control.className = "static";
    control.style = win::WS_CHILD | win::WS_VISIBLE;
    control.rect = win::RECT{7, 7, 7 + 128, 7 + 127};
    control.parent = m_window;
    control.id = velunor::IDC_PREVIEW;
    m_control = win::CreateWindowObject(control);
    if (m_window == nullptr || m_control == nullptr) {
        return false;
    }
    win::HDC hdc = win::GetDC(m_window);
    const bool preview = m_preview.Create(hdc, 128, 120, 24);
    win::ReleaseDC(m_window, hdc);
    if (!preview) {
        return false;
    }
    // A fresh number can be taken by someone else before the endpoint binds
    // it: try a few.
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_port = port != 0 ? port : FindFreePort();
        m_endpoint = std::make_unique<velunor::CRelayEndpoint>();
        if (m_port != 0 && m_endpoint->Start(m_window, m_port)) {
            return true;
        }
        m_endpoint.reset();
        if (port != 0) {
            break;
        }
    }
    return false;
}

void RelayRig::StartTimer() {
    win::SetTimer(m_window, 0, kTickMs, nullptr);
}

void RelayRig::StopTimer() {
    if (m_window != nullptr) {
        win::KillTimer(m_window, 0);
    }
}

void RelayRig::TickWithoutSending() {
    velunor::RunFrameTick(m_store, m_datagram.data(), m_preview, nullptr, m_control);
}

void RelayRig::RunLoop() {
    win::MSG msg{};
    while (win::GetMessage(&msg, nullptr, 0, 0)) {
        win::DispatchMessage(&msg);
    }
}

win::LRESULT RelayRig::WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                  win::LPARAM lParam) {
    if (message == win::WM_TIMER) {
        const auto start = Clock::now();
        velunor::RunFrameTick(m_store, m_datagram.data(), m_preview, m_endpoint.get(), m_control);
        const auto end = Clock::now();
        if (m_ticks.size() < m_ticks.capacity()) {
            m_ticks.push_back(Tick{start, end - start});
        }
        if (start >= m_quitAt) {
            m_quitAt = Clock::time_point::max();
            win::PostQuitMessage(0);
        }
        return 0;
    }
    if (m_endpoint && m_endpoint->HandleSocketMessage(hwnd, message, wParam, lParam)) {
        return 0;
    }
    return win::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace relaybench
