#pragma once
// A main window on a fresh loopback port, run modally as the application's
// main window, with the test's code run from inside its loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/RelayApp.h"
#include "app/RelayDlg.h"
#include "platform/win/Dialog.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Pump.h"
#include "res/Resource.h"
#include "tests/app/AppTestSupport.h"
#include "tests/kit/FreePort.h"
#include "tests/kit/LoopbackViewer.h"

namespace apptest {

class MainWindowRig {
public:
    explicit MainWindowRig(EnvironmentOptions options = {})
        : env(options), port(testkit::FindFreePort()), dlg(port) {
        app.m_pMainWnd = &dlg;
    }

    // Runs `work` with the main window once it is up, then DoModal's result.
    win::INT_PTR Run(std::function<void(win::HWND)> work) {
        WhenDialog("Velunor", std::move(work));
        const win::INT_PTR result = dlg.DoModal();
        CancelPending();
        return result;
    }

    // The next frame datagram a viewer receives within `limit`, pumping the
    // window's messages (ticks, socket events) meanwhile; empty when none.
    static std::vector<std::uint8_t> NextFrame(const testkit::LoopbackViewer& viewer,
                                               std::chrono::milliseconds limit = 2000ms) {
        std::vector<std::uint8_t> frame;
        win::PumpUntil(
            [&] {
                // Asked again after it held: keep the frame it took.
                if (!frame.empty()) {
                    return true;
                }
                for (auto d = viewer.Receive(0ms); !d.empty(); d = viewer.Receive(0ms)) {
                    if (d.size() == 49152) {
                        frame = std::move(d);
                        return true;
                    }
                }
                return false;
            },
            limit);
        return frame;
    }

    // The first frame that carries a picture: until the camera's first
    // sample the frame store holds zeros, and so do the frames sent.
    static std::vector<std::uint8_t> FirstPictureFrame(const testkit::LoopbackViewer& viewer) {
        const auto deadline = std::chrono::steady_clock::now() + 3000ms;
        std::vector<std::uint8_t> frame;
        while (std::chrono::steady_clock::now() < deadline) {
            frame = NextFrame(viewer, 1000ms);
            if (std::any_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b != 0; })) {
                return frame;
            }
        }
        return {};
    }

    win::HWND Preview() const { return win::GetDlgItem(dlg.m_hWnd, velunor::IDC_PREVIEW); }

    ProgramEnvironment env;
    velunor::CRelayApp app;
    std::uint16_t port;
    velunor::CRelayDlg dlg;
};

// The program's lines on stderr while `run` ran (Qt's offscreen platform
// writes notes of its own there, which are left out).
std::vector<std::string> StderrOf(const std::function<void()>& run);

// Whether every pixel of the window's client area has the same colour: a
// control nobody has drawn on.
bool IsBlank(win::HWND hwnd);

// Whether the preview control shows a notice as the main window draws one
// where the picture goes (the top left 128 x 120 pixels): black, with white
// text (at least a few dozen white pixels and only greys between, the
// text's antialiased edges).
bool ShowsNotice(win::HWND hwnd);

}  // namespace apptest
