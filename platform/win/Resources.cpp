#include "platform/win/Resources.h"

#include <atomic>
#include <cstring>

#include "platform/win/WindowText.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/SystemIcons.h"

namespace win {

namespace {

std::atomic<const ResourceTable*> g_table{nullptr};
// Counts registrations, so that icons of an earlier table are never found
// for a later one (even one at the same address).
std::atomic<std::uint64_t> g_generation{1};

// The token that stands for the program's resources.
HINSTANCE ProgramInstance() {
    return reinterpret_cast<HINSTANCE>(std::uintptr_t{0x400000});
}

// Keys of the shared-icon table: the program's icons and the system's must
// never meet (system icons use the plain id), and a new registration must
// not find the old table's icons.
std::uintptr_t ProgramIconKey(int id) {
    return static_cast<std::uintptr_t>(g_generation.load() << 32) | static_cast<std::uint32_t>(id);
}

}  // namespace

HINSTANCE GetModuleResources() {
    return ProgramInstance();
}

void RegisterResources(const ResourceTable* table) {
    g_table.store(table);
}

const ResourceTable* RegisteredResources() {
    return g_table.load();
}

const DialogTemplate* FindDialogTemplate(int id) {
    const ResourceTable* table = g_table.load();
    if (table == nullptr) {
        return nullptr;
    }
    auto it = table->dialogs.find(id);
    return it == table->dialogs.end() ? nullptr : &it->second;
}

HICON LoadIcon(HINSTANCE instance, int id) {
    if (instance == nullptr) {
        const IconImage* image = SystemIconImage(id);
        return image == nullptr ? nullptr : SharedIcon(static_cast<std::uint32_t>(id), image);
    }
    const ResourceTable* table = g_table.load();
    if (table == nullptr) {
        return nullptr;
    }
    auto it = table->icons.find(id);
    if (it == table->icons.end()) {
        return nullptr;
    }
    return SharedIcon(ProgramIconKey(id), &it->second);
}

bool LoadString(HINSTANCE, UINT id, std::string& out) {
    out.clear();
    const ResourceTable* table = g_table.load();
    if (table == nullptr) {
        return false;
    }
    auto it = table->strings.find(static_cast<int>(id));
    if (it == table->strings.end()) {
        return false;
    }
    out = it->second;
    return true;
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int bufferMax) {
    std::string text;
    LoadString(instance, id, text);
    return CopyTextOut(text, buffer, bufferMax);
}

}  // namespace win
