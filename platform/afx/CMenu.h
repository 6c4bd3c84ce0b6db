#pragma once
// A menu handle with the class library's member calls. A CMenu does not own
// the menu it wraps (the system menu belongs to its window).
//
// Threads: the main thread.

#include "platform/afx/CString.h"
#include "platform/win/Menu.h"

namespace afx {

class CMenu {
public:
    CMenu() = default;
    explicit CMenu(win::HMENU menu) : m_hMenu(menu) {}

    win::BOOL AppendMenu(win::UINT nFlags, win::UINT_PTR nIDNewItem = 0,
                         const char* lpszNewItem = nullptr) {
        return win::AppendMenu(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
    int GetMenuItemCount() const { return win::GetMenuItemCount(m_hMenu); }
    win::UINT GetMenuItemID(int nPos) const { return win::GetMenuItemID(m_hMenu, nPos); }
    int GetMenuString(win::UINT nIDItem, CString& rString, win::UINT nFlags) const;
    win::UINT GetMenuState(win::UINT nID, win::UINT nFlags) const {
        return win::GetMenuState(m_hMenu, nID, nFlags);
    }
    win::HMENU GetSafeHmenu() const { return m_hMenu; }

    win::HMENU m_hMenu = nullptr;
};

}  // namespace afx
