#pragma once
// Menus: a window's system menu and the entries a program appends to it.
//
// On this desktop no window manager lets a program extend the title bar's
// menu, so the system menu is the window's context menu: a right click in
// the window, or Alt+Space, shows it (DefWindowProc, WM_CONTEXTMENU). It
// holds the entries the window manager can carry out here, "移動(&M)"
// (SC_MOVE) and "閉じる(&C)\tAlt+F4" (SC_CLOSE), then what the program
// appends. Choosing an entry posts WM_SYSCOMMAND with its id to the window.
// The menu is shown without blocking the message loop.
//
// Threads: menus belong to the main thread.

#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace win {

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// The window's system menu, made on first use (FALSE). With `revert` TRUE,
// puts the menu back to its first state and returns null, as the original
// does. Null for a window without WS_SYSMENU.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// Appends a separator (MF_SEPARATOR) or a text entry (MF_STRING, `text` in
// UTF-8 with & before the mnemonic). FALSE for an unknown menu, MF_POPUP,
// or a text entry without text.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char* text);

// Queries. -1 for an unknown menu.
int GetMenuItemCount(HMENU menu);
// The id of the entry at `position`; 0 for a separator, -1 (as UINT) for
// none.
UINT GetMenuItemID(HMENU menu, int position);
// Copies the entry's text as GetWindowText does; returns the bytes copied.
// `flags`: MF_BYPOSITION (item is a position) or MF_BYCOMMAND (an id).
int GetMenuString(HMENU menu, UINT item, char* buffer, int bufferMax, UINT flags);
// The entry's flags (MF_SEPARATOR, MF_GRAYED ...), or -1 (as UINT) for none.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);

// One entry as the display shows it.
struct MenuEntry {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::string text;
};
// A copy of the entries, for the display.
bool GetMenuEntries(HMENU menu, std::vector<MenuEntry>* entries);

}  // namespace win
