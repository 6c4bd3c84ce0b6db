#pragma once
// Calls the parts of the window manager make on each other, for the
// platform layer only (the widgets among them); the program uses the
// public calls of Window.h, WindowState.h, WindowText.h, Icon.h, Controls.h.
//
// Threads: the main thread, except SharedIcon:
// any thread (the icon table has its own mutex).

#include <cstdint>
#include <string>

#include "platform/win/Icon.h"
#include "platform/win/Types.h"

namespace win {

// Sets or clears style bits and tells the backend.
void ChangeWindowStyle(HWND hwnd, DWORD set, DWORD clear);

// Stores the text and tells the backend (what WM_SETTEXT does by default).
void StoreWindowText(HWND hwnd, const std::string& text);
// Copies `text` as GetWindowText does; returns the bytes copied.
int CopyTextOut(const std::string& text, char* buffer, int bufferMax);

// The shared handle for an image (resource and system icons), made once per
// key from a copy of the image.
HICON SharedIcon(std::uintptr_t key, const IconImage* image);

// Paints an SS_ICON static's surface (background, then its icon at the top
// left).
void PaintStaticIcon(HWND hwnd);

}  // namespace win
