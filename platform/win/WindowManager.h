#pragma once
// The display under the window layer: the part of the window manager that
// needs a real toolkit (platform/qt/widgets implements it). Installed once
// by whoever owns main() (the class library's entry point, a GUI test
// main). Without one, windows exist and work (messages, surfaces, focus,
// dialogs) but are never shown, and fonts fall back to fixed base units.
//
// Threads: installed, called and removed on the main thread.

#include <string>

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
