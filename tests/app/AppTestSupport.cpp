/*
 * Lets a test act while the program is blocked in a modal loop, and sets up the cameras, resources
 * and COM it runs with. Later stores work under a timer id, and a hidden message window runs it
 * from whichever loop dispatches the timer. WhenDialog builds on this by polling every few
 * milliseconds until the active modal dialog has the wanted caption or the time is up.
 * ProgramEnvironment cancels work still pending before it takes the surroundings down.
 */
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <map>

#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/win/Dialog.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Window.h"
#include "platform/win/WindowText.h"
#include "res/ProgramResources.h"

namespace apptest {

namespace {

// One message window whose one-shot timers run the scheduled work.
class LaterWindow final : public win::WindowProcedure {
public:
    LaterWindow() : hwnd(win::CreateMessageWindow(this)) {}

    win::LRESULT WindowProc(win::HWND, win::UINT message, win::WPARAM wParam,
                            win::LPARAM) override {
        if (message != win::WM_TIMER) {
            return 0;
        }
        // Window timers repeat, so this one is stopped first. The work may enter a modal loop,
        // where the timer would otherwise go on firing.
        win::KillTimer(hwnd, wParam);
        const auto found = work.find(wParam);
        if (found != work.end()) {
            // Moved out and erased before the call, because the work may itself add or cancel
            // entries in the map.
            std::function<void()> next = std::move(found->second);
            work.erase(found);
            next();
        }
        return 0;
    }

    win::HWND hwnd;
    // Ids start at 1 and count up without reuse, so a late timer message cannot run work scheduled
    // after it.
    win::UINT_PTR nextId = 1;
    std::map<win::UINT_PTR, std::function<void()>> work;
};

LaterWindow& Window() {
    static LaterWindow window;
    return window;
}

void PollForDialog(const std::string& title, std::function<void(win::HWND)> work,
                   std::chrono::steady_clock::time_point deadline) {
    const win::HWND dialog = win::GetActiveModalDialog();
    if (dialog != nullptr && win::GetWindowTextString(dialog) == title) {
        work(dialog);
        return;
    }
    // Checked after the caption, so a dialog found on the last poll still counts.
    if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no dialog \"" << title << "\" came up";
        if (dialog != nullptr) {
            // Ending the dialog lets the blocked modal call return.
            win::EndDialog(dialog, win::IDCANCEL);
        }
        return;
    }
    // The deadline is a fixed point in time, so polling again does not extend it. The lambda is
    // mutable so that it can move the work on to the next round.
    Later(5ms, [title, work = std::move(work), deadline]() mutable {
        PollForDialog(title, std::move(work), deadline);
    });
}

}  // namespace

void Later(std::chrono::milliseconds delay, std::function<void()> work) {
    LaterWindow& window = Window();
    const win::UINT_PTR id = window.nextId++;
    window.work.emplace(id, std::move(work));
    // A delay of zero, or a negative one, becomes 1 ms.
    win::SetTimer(window.hwnd, id, static_cast<win::UINT>(std::max<long long>(1, delay.count())),
                  nullptr);
}

void CancelPending() {
    LaterWindow& window = Window();
    for (const auto& entry : window.work) {
        win::KillTimer(window.hwnd, entry.first);
    }
    window.work.clear();
}

void WhenDialog(const std::string& title, std::function<void(win::HWND)> work,
                std::chrono::milliseconds limit) {
    PollForDialog(title, std::move(work), std::chrono::steady_clock::now() + limit);
}

void Key(win::HWND hwnd, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* widget = WidgetOf(hwnd);
    ASSERT_NE(widget, nullptr) << "the window has no widget";
    QTest::keyClick(widget, key, modifiers);
}

std::uint32_t PixelAt(win::HWND hwnd, int x, int y) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    if (window == nullptr || x >= window->surface.Width() || y >= window->surface.Height()) {
        // Pixels have a zero top byte, so this value cannot be mistaken for a colour.
        return 0xFFFFFFFF;
    }
    return window->surface.Pixel(x, y);
}

std::uint64_t SurfaceVersion(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    return window == nullptr ? 0 : window->surface.Version();
}

ProgramEnvironment::ProgramEnvironment(EnvironmentOptions options) : com_(options.com) {
    media::RegisterSystemClasses();
    velunor::RegisterProgramResources();
    // Real cameras are hidden and leftover virtual ones removed before the ramp is registered,
    // which leaves it as the sole device.
    media::SetRealCamerasEnabled(false);
    media::UnregisterVirtualCameras();
    if (options.camera) {
        media::VirtualCameraOptions ramp;
        ramp.pattern = media::Pattern::Ramp;
        ramp.fps = 100;
        camera = media::RegisterVirtualCamera(ramp);
    }
    if (com_) {
        com::CoInitialize(nullptr);
    }
}

ProgramEnvironment::~ProgramEnvironment() {
    // Comes first because pending work may refer to variables of the test that is ending.
    CancelPending();
    // Balances the constructor's CoInitialize, and is skipped when the environment did not make
    // that call.
    if (com_) {
        com::CoUninitialize();
    }
    media::UnregisterVirtualCameras();
    media::SetRealCamerasEnabled(true);
}

}  // namespace apptest
