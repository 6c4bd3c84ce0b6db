/*
 * Gives the message loop, menus, dialogs and painting one shared set of numbers, equal to those of
 * the Windows headers. A value must stay distinct within its own group, because window procedures
 * tell messages and commands apart by number alone.
 */
#pragma once
// Window message numbers and the values that travel with them.
//
// Threads: constants only; any thread.

#include "platform/win/Types.h"

namespace win {

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
// InvalidateRect posts this, at most one at a time until BeginPaint runs.
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
// Makes GetMessage return FALSE, which ends a loop built on its result.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_INITDIALOG = 0x0110;
// The control or command id is in the low word of wParam.
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_USER = 0x0400;
// The first message number that a program may give its own meaning.
inline constexpr UINT WM_APP = 0x8000;

// WM_SETICON
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// WM_SYSCOMMAND
inline constexpr UINT SC_SIZE = 0xF000;
// An entry appended to the system menu with one of these ids would be taken for that command.
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// Dialog results and standard command ids.
inline constexpr int IDOK = 1;
// A message box without a Cancel button turns this into IDOK.
inline constexpr int IDCANCEL = 2;

// PeekMessage
inline constexpr UINT PM_NOREMOVE = 0x0000;
// Without this bit a peeked message stays queued and the next call can find it again.
inline constexpr UINT PM_REMOVE = 0x0001;

}  // namespace win
