#pragma once
// The display under the window layer: the part of the window manager that
// needs a real toolkit (platform/qt/widgets implements it). Installed once
// by whoever owns main() (the class library's entry point, a GUI test
// main). Without one, windows exist and work (messages, surfaces, focus,
// dialogs) but are never shown, and fonts fall back to fixed base units.
//
// Threads: installed, called and removed on the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/DialogUnits.h"
#include "platform/win/Types.h"

namespace win {

class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Makes whatever shows the top-level window `hwnd` and its children (it
    // sets each WindowObject's backend). Called once per top-level window,
    // when its dialog has been built or when it is first shown.
    virtual void Attach(HWND hwnd) = 0;

    // The base units of a dialog font (DialogUnits.h); `found` tells
    // whether the font, or its stand-in, exists.
    virtual DialogBaseUnits MeasureDialogFont(const std::string& fontName, int pointSize,
                                              bool* found) = 0;
    // The size in pixels of one line of text in a dialog font.
    virtual SIZE MeasureText(const std::string& text, const std::string& fontName,
                             int pointSize) = 0;

    // Lays out UTF-8 text in a width x height box in a dialog font as the
    // DT_ flags of `format` say (DrawText.h) and rasterises it: `coverage`
    // becomes width * height bytes, row by row from the top, 0 where the
    // text does not touch to 255 where it covers the pixel whole; `bounds`
    // the part of the box the lines take. False where text cannot be drawn
    // (the default).
    virtual bool RenderText(const std::string& text, const std::string& fontName, int pointSize,
                            int width, int height, UINT format, std::vector<std::uint8_t>& coverage,
                            RECT& bounds) {
        (void)text, (void)fontName, (void)pointSize, (void)width, (void)height, (void)format;
        (void)coverage, (void)bounds;
        return false;
    }

    // Shows the menu at `where` (screen coordinates; x == y == -1 for "at the
    // window") without waiting: the entry chosen later is posted to `hwnd`
    // as WM_SYSCOMMAND with the entry's id. Returns at once.
    virtual void PopupSystemMenu(HWND hwnd, HMENU menu, POINT where) = 0;

    // Lets the user move the window (SC_MOVE), where the desktop allows it.
    virtual void BeginMove(HWND hwnd) = 0;
};

void InstallWindowManager(WindowManager* manager);
WindowManager* GetWindowManager();

}  // namespace win
