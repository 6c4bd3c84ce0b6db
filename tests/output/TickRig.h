#pragma once
// What one frame tick is given, as the main window holds it: a frame store
// with its lock and a 320 by 240 frame, the zero-filled frame datagram, a
// created preview bitmap, and a main window whose preview control (id
// IDC_PREVIEW, 128 by 127) is drawn on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "capture/FrameStore.h"
#include "net/Protocol.h"
#include "output/FramePacker.h"
#include "output/FrameTick.h"
#include "output/PreviewBitmap.h"
#include "platform/media/CritSec.h"
#include "platform/win/Gdi.h"
#include "platform/win/Pump.h"
#include "platform/win/Window.h"
#include "platform/win/internal/WindowObject.h"
#include "res/Resource.h"
#include "tests/kit/LoopbackViewer.h"
#include "tests/output/PackReference.h"

namespace outtest {

class TickRig {
public:
    TickRig() : frame(kFrameBytes, 0), datagram(velunor::FRAME_BYTES, 0) {
        win::WindowCreateParams main;
        main.className = "dialog";
        main.style = win::WS_POPUP;
        main.rect = win::RECT{0, 0, 142, 161};
        mainWindow = win::CreateWindowObject(main);
        win::WindowCreateParams control;
        control.className = "static";
        control.style = win::WS_CHILD | win::WS_VISIBLE;
        control.rect = win::RECT{10, 11, 10 + 128, 11 + 127};
        control.parent = mainWindow;
        control.id = velunor::IDC_PREVIEW;
        win::CreateWindowObject(control);

        win::HDC hdc = win::GetDC(mainWindow);
        created = preview.Create(hdc, 128, 120, 24);
        win::ReleaseDC(mainWindow, hdc);

        store.m_pFrame = frame.data();
        store.m_nFrameWidth = 320;
        store.m_nFrameHeight = 240;
        store.m_nFrameStride = 960;
        store.m_pFrameLock = &lock;
    }
    ~TickRig() { win::DestroyWindow(mainWindow); }
    TickRig(const TickRig&) = delete;
    TickRig& operator=(const TickRig&) = delete;

    win::HWND Control() const { return win::GetDlgItem(mainWindow, velunor::IDC_PREVIEW); }
    const win::Surface& ControlSurface() const { return win::FindWindowObject(Control())->surface; }

    void Tick(velunor::CRelayEndpoint* endpoint = nullptr) {
        velunor::RunFrameTick(&store, datagram.data(), preview, endpoint, Control());
    }

    // Fills the frame in place: the store keeps pointing at it.
    void FillRandom(std::uint32_t seed) {
        const std::vector<std::uint8_t> random = RandomFrame(seed);
        std::copy(random.begin(), random.end(), frame.begin());
    }

    std::vector<std::uint8_t> PreviewBytes() const {
        return std::vector<std::uint8_t>(preview.m_pBits, preview.m_pBits + kPreviewBytes);
    }

    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> datagram;
    media::CCritSec lock;
    velunor::FrameStore store;
    velunor::CPreviewBitmap preview;
    bool created = false;
    win::HWND mainWindow = nullptr;
};

// Joins `viewer` to the relay on `tcpPort` and runs `tick` until the relay
// has taken its registration (the viewer receives a frame); false when the
// join fails or no frame comes within 5 s.
template <typename Tick>
bool JoinRegistered(testkit::LoopbackViewer& viewer, std::uint16_t tcpPort, Tick tick) {
    using namespace std::chrono_literals;
    if (!viewer.Join(tcpPort)) {
        return false;
    }
    return win::PumpUntil(
        [&] {
            tick();
            return !viewer.Receive(1ms).empty();
        },
        5000ms);
}

}  // namespace outtest
