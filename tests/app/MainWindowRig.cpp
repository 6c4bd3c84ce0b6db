/*
 * Captures what a run of the program wrote to stderr and judges a control by the pixels on its
 * surface. The pixel helpers look a window up by its handle and answer false when there is no such
 * window or its surface has no width, so they need a window that is still up.
 */
#include "tests/app/MainWindowRig.h"

#include <algorithm>
#include <sstream>

#include "platform/win/internal/WindowObject.h"

namespace apptest {

std::vector<std::string> StderrOf(const std::function<void()>& run) {
    ::testing::internal::CaptureStderr();
    run();
    std::istringstream all(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);) {
        // rfind with start 0 can only match at the front, so this is a prefix test.
        if (line.rfind("velunor", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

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

bool ShowsNotice(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    if (window == nullptr || window->surface.Width() == 0) {
        return false;
    }
    // Where the picture shows: the top left 128 x 120 pixels.
    const int width = std::min(window->surface.Width(), 128);
    const int height = std::min(window->surface.Height(), 120);
    int black = 0;
    int white = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = window->surface.Pixel(x, y);
            const std::uint32_t r = (p >> 16) & 0xFF;
            // Red, green and blue must be equal; one coloured pixel settles it.
            if (r != ((p >> 8) & 0xFF) || r != (p & 0xFF)) {
                return false;  // not grey: a picture, not a notice
            }
            black += r == 0 ? 1 : 0;
            white += r >= 0xE0 ? 1 : 0;
        }
    }
    // At the full 128 x 120, more than 7680 of the 15360 pixels must be black.
    return white >= 40 && black > width * height / 2;
}

}  // namespace apptest
