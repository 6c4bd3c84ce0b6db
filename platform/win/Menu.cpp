/*
 * Holds menus as lists of entries in a table keyed by handle, and answers queries about them. A
 * window's system menu is an ordinary menu from CreatePopupMenu whose handle is kept in the window
 * object, so AppendMenu and the queries treat it like any other. Changes reach a record through
 * Find, while the single-entry queries go through Entry, which resolves a position or a command
 * id. Nothing here locks, so the table relies on its callers keeping to one thread.
 */
#include "platform/win/Menu.h"

#include <memory>
#include <unordered_map>

#include "platform/win/Messages.h"
#include "platform/win/Window.h"
#include "platform/win/WindowText.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

struct MenuRecord {
    std::vector<MenuEntry> entries;
};

// Main thread only (see Menu.h). Handles step by 4 from a base of their own.
struct MenuTable {
    std::unordered_map<std::uintptr_t, MenuRecord> menus;
    std::uintptr_t next = 0x3000000;
};

MenuTable& TheTable() {
    static MenuTable table;
    return table;
}

// The pointer stays good while other menus are added, since unordered_map does not move its
// elements, but it dies when this menu is destroyed.
MenuRecord* Find(HMENU menu) {
    auto& menus = TheTable().menus;
    auto it = menus.find(reinterpret_cast<std::uintptr_t>(menu));
    return it == menus.end() ? nullptr : &it->second;
}

// The entries the desktop's window manager can carry out for a window here.
void FillSystemMenu(MenuRecord& record) {
    // Assigning replaces the whole list, so a revert also drops whatever the program appended.
    record.entries = {
        {MF_STRING, SC_MOVE, "移動(&M)"},
        {MF_STRING, SC_CLOSE, "閉じる(&C)\tAlt+F4"},
    };
}

// The entry that `item` names, or null.
const MenuEntry* Entry(HMENU menu, UINT item, UINT flags) {
    MenuRecord* record = Find(menu);
    if (record == nullptr) {
        return nullptr;
    }
    if ((flags & MF_BYPOSITION) != 0) {
        // Positions count from 0: with two entries, 1 finds the second and 2 gives null.
        return item < record->entries.size() ? &record->entries[item] : nullptr;
    }
    for (const MenuEntry& entry : record->entries) {
        // Separators are stored with id 0 and are skipped, so asking for id 0 cannot land on one.
        // Among entries with the same id, the first wins.
        if ((entry.flags & MF_SEPARATOR) == 0 && entry.id == item) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

HMENU CreatePopupMenu() {
    MenuTable& table = TheTable();
    const std::uintptr_t key = table.next;
    table.next += 4;
    table.menus.emplace(key, MenuRecord{});
    return reinterpret_cast<HMENU>(key);
}

BOOL DestroyMenu(HMENU menu) {
    return TheTable().menus.erase(reinterpret_cast<std::uintptr_t>(menu)) != 0 ? TRUE : FALSE;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr || (window->style & WS_SYSMENU) == 0) {
        return nullptr;
    }
    if (revert != FALSE) {
        // Before the menu's first use the handle is null, Find returns null and there is nothing
        // to reset.
        if (MenuRecord* record = Find(window->wm.systemMenu)) {
            FillSystemMenu(*record);
        }
        return nullptr;
    }
    if (window->wm.systemMenu == nullptr) {
        window->wm.systemMenu = CreatePopupMenu();
        FillSystemMenu(*Find(window->wm.systemMenu));
    }
    return window->wm.systemMenu;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char* text) {
    MenuRecord* record = Find(menu);
    if (record == nullptr || (flags & MF_POPUP) != 0) {
        return FALSE;
    }
    // Tested before the text, because a separator may come with null text. Its id is dropped and
    // stored as 0.
    if ((flags & MF_SEPARATOR) != 0) {
        record->entries.push_back({MF_SEPARATOR, 0, {}});
        return TRUE;
    }
    if (text == nullptr) {
        return FALSE;
    }
    // Only the grey and disabled bits are kept: flags 0x0401 are stored as 0x0001.
    record->entries.push_back({flags & (MF_GRAYED | MF_DISABLED), id, text});
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    MenuRecord* record = Find(menu);
    return record == nullptr ? -1 : static_cast<int>(record->entries.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    if (position < 0) {
        return static_cast<UINT>(-1);
    }
    const MenuEntry* entry = Entry(menu, static_cast<UINT>(position), MF_BYPOSITION);
    if (entry == nullptr) {
        return static_cast<UINT>(-1);
    }
    return (entry->flags & MF_SEPARATOR) != 0 ? 0 : static_cast<UINT>(entry->id);
}

int GetMenuString(HMENU menu, UINT item, char* buffer, int bufferMax, UINT flags) {
    const MenuEntry* entry = Entry(menu, item, flags);
    if (entry == nullptr) {
        // A failed lookup still leaves an empty string, so the caller does not read stale bytes.
        if (buffer != nullptr && bufferMax > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return CopyTextOut(entry->text, buffer, bufferMax);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    const MenuEntry* entry = Entry(menu, item, flags);
    return entry == nullptr ? static_cast<UINT>(-1) : entry->flags;
}

bool GetMenuEntries(HMENU menu, std::vector<MenuEntry>* entries) {
    MenuRecord* record = Find(menu);
    if (record == nullptr || entries == nullptr) {
        return false;
    }
    *entries = record->entries;
    return true;
}

}  // namespace win
