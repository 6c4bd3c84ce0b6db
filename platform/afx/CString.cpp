/*
 * Fills CString objects from the program's string resources and from menu item texts, each read
 * into a local buffer first and then assigned.
 */
#include "platform/afx/CString.h"

#include "platform/afx/CMenu.h"
#include "platform/win/Resources.h"

namespace afx {

win::BOOL CString::LoadString(win::UINT id) {
    std::string text;
    const bool found = win::LoadString(win::GetModuleResources(), id, text);
    assign(text);
    return found ? win::TRUE : win::FALSE;
}

int CMenu::GetMenuString(win::UINT nIDItem, CString& rString, win::UINT nFlags) const {
    char buffer[1024];
    // The buffer size bounds the text that is copied.
    const int n = win::GetMenuString(m_hMenu, nIDItem, buffer, sizeof buffer, nFlags);
    rString.assign(buffer, static_cast<std::size_t>(n));
    return n;
}

}  // namespace afx
