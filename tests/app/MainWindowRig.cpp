#include "tests/app/MainWindowRig.h"

#include "platform/win/internal/WindowObject.h"

namespace apptest {

bool IsBlank(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    if (window == nullptr || window->surface.Width() == 0) {
        return false;
    }
    const std::uint32_t first = window->surface.Pixel(0, 0);
    for (int y = 0; y < window->surface.Height(); ++y) {
        for (int x = 0; x < window->surface.Width(); ++x) {
            if (window->surface.Pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace apptest
