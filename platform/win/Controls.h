#pragma once
// The standard controls (button, edit, static): their messages and the
// window procedures that the dialog manager gives them.
//
// Threads: the main thread.

#include <string>

#include "platform/win/Types.h"
#include "platform/win/Window.h"

namespace win {

// Edit control messages. EM_SETSEL: wParam start, lParam end, in UTF-16
// units; end -1 selects to the end, start -1 removes the selection.
// EM_GETSEL: writes start and end to the DWORDs that wParam and lParam
// point to (either may be 0) and returns MAKELONG(start, end).
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
// Button: BM_CLICK clicks it (WM_COMMAND with BN_CLICKED to the parent).
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WORD BN_CLICKED = 0;
// Static: STM_SETICON (wParam the icon) returns the previous icon;
// STM_GETICON returns it.
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
// Dialogs: DM_GETDEFID returns MAKELONG(id, DC_HASDEFID) of the default
// push button, 0 when there is none.
inline constexpr UINT DM_GETDEFID = 0x0400;
inline constexpr WORD DC_HASDEFID = 0x534B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_HELP = 0x0053;

// The window procedure of a standard control class (case-insensitive), or
// null for a class that is not one of them. The procedures are shared
// objects that live for the process.
WindowProcedure* StandardControlProcedure(const std::string& className);

// Whether the class names are the same class (case-insensitive).
bool SameClass(const std::string& a, const char* b);

// Whether the window is a push button with BS_DEFPUSHBUTTON / any push
// button.
bool IsDefPushButton(HWND hwnd);
bool IsPushButton(HWND hwnd);

}  // namespace win
