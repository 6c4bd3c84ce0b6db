/*
 * Holds the installed window manager as a plain pointer, null until one is set and not owned here,
 * and frees a window's system menu along with its manager data.
 */
#include "platform/win/WindowManager.h"

#include "platform/win/Menu.h"
#include "platform/win/internal/WindowManagerData.h"

namespace win {

namespace {
WindowManager* g_manager = nullptr;  // main thread only
}  // namespace

void InstallWindowManager(WindowManager* manager) {
    g_manager = manager;
}

WindowManager* GetWindowManager() {
    return g_manager;
}

WindowManagerData::~WindowManagerData() {
    if (systemMenu != nullptr) {
        DestroyMenu(systemMenu);
    }
}

}  // namespace win
