#pragma once
// Driving the program's dialogs from inside their own modal loops, as the
// operator would: code scheduled to run later from whichever loop is
// dispatching then, waits for a dialog by its caption, keys pressed on the
// real widgets, and the program's environment (resources, media classes, a
// ramp camera in place of the real ones, COM).

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/VirtualCamera.h"
#include "platform/win/Types.h"
#include "platform/win/internal/WindowObject.h"

namespace apptest {

using namespace std::chrono_literals;

// Runs `work` once, `delay` from now, from whichever message loop runs then
// (a window timer of a message window of its own, so the work never starves
// the program's own timers).
void Later(std::chrono::milliseconds delay, std::function<void()> work);
// Forgets every pending Later (for the end of a test whose loops are gone).
void CancelPending();

// Waits, polling from the loops that run, until the innermost modal dialog
// has the caption `title`, then runs `work` with it. When none shows within
// `limit`, records a test failure and ends the innermost modal dialog (if
// any) with IDCANCEL, so the test goes on instead of hanging.
void WhenDialog(const std::string& title, std::function<void(win::HWND)> work,
                std::chrono::milliseconds limit = 5000ms);

// The widget that shows the window, or null.
inline QWidget* WidgetOf(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    return window == nullptr ? nullptr : dynamic_cast<QWidget*>(window->backend);
}

// A key pressed and released on the window's widget.
void Key(win::HWND hwnd, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The 0x00RRGGBB pixel at (x, y) of the window's client area.
std::uint32_t PixelAt(win::HWND hwnd, int x, int y);
// How often the window's client area was drawn on.
std::uint64_t SurfaceVersion(win::HWND hwnd);

// The program's surroundings for one test: its resource table and media
// classes, the real cameras hidden and, unless `camera` is false, a ramp
// test camera at 100 frames a second as the only video input device; COM on
// this thread unless `com` is false (the application object's own start-up
// initialises it).
struct EnvironmentOptions {
    bool camera = true;
    bool com = true;
};

class ProgramEnvironment {
public:
    explicit ProgramEnvironment(EnvironmentOptions options = {});
    ~ProgramEnvironment();
    ProgramEnvironment(const ProgramEnvironment&) = delete;
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;

    std::shared_ptr<media::VirtualCamera> camera;

private:
    bool com_;
};

// The ramp's crop as the frame tick samples it: packed pixel (m, k) is
// picture pixel (32 + 2m, 2k), so red (32 + 2m) mod 256 and green 2k.
inline std::uint8_t RampRed(int m) {
    return static_cast<std::uint8_t>(32 + 2 * m);
}
inline std::uint8_t RampGreen(int k) {
    return static_cast<std::uint8_t>(2 * k);
}

}  // namespace apptest
