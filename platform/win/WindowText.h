#pragma once
// A window's text: a top-level window's caption, a control's text. UTF-8.
//
// Threads: the main thread.

#include <string>

#include "platform/win/Types.h"

namespace win {

// Sets the text (through WM_SETTEXT, so a control's procedure sees it).
BOOL SetWindowText(HWND hwnd, const char* text);
// Copies the text into `buffer`: at most `bufferMax` - 1 bytes, cut at a
// character boundary, always terminated. Returns the bytes copied.
int GetWindowText(HWND hwnd, char* buffer, int bufferMax);
// The text's length in bytes.
int GetWindowTextLength(HWND hwnd);
// The whole text.
std::string GetWindowTextString(HWND hwnd);

// The number of UTF-16 units of a UTF-8 text (edit selections count those).
int Utf16Length(const std::string& text);

}  // namespace win
