#pragma once
// Message boxes: a small modal dialog of the layer's own with an icon, the
// text and the buttons, run as a nested loop over the thread's one message
// queue, so other windows' timers and sockets keep running while it waits.
// Its owner is disabled while it is open.
//
// Threads: the main thread.

#include <functional>
#include <string>

#include "platform/win/Types.h"

namespace win {

// Buttons.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons.
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;

// The ids of the box's controls.
inline constexpr int IDC_MESSAGEBOX_ICON = 20;
inline constexpr int IDC_MESSAGEBOX_TEXT = 0xFFFF;

// Shows the box and waits for the answer: IDOK or IDCANCEL (Esc and the
// close box answer IDCANCEL, or IDOK in a box with only an OK button).
// The box has MB_OK or MB_OKCANCEL buttons (other button sets get OK
// alone), and the icon of the MB_ICON* bits. `owner` may be null; then the
// innermost modal dialog of the thread, if any, is the owner. Returns 0
// when the box cannot be made.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// What an open box shows (tests and tools read it).
struct MessageBoxInfo {
    std::string text;
    std::string caption;
    UINT type = 0;
    HWND owner = nullptr;
};
BOOL GetMessageBoxInfo(HWND box, MessageBoxInfo* info);

// For tests: called with the box's handle once each box is up and before
// it waits for input; the hook may post the answer (WM_COMMAND with IDOK)
// to the box. An empty function removes the hook.
void SetMessageBoxHook(std::function<void(HWND box)> hook);

}  // namespace win
