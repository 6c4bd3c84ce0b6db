#pragma once
// The program's resources: dialog templates, icons and strings, registered
// once at start-up from data (res/) and found by their integer ids.
//
// The program registers its table with RegisterResources() before it makes
// any window; the table is not copied and must live as long as the process
// (a static object). Registering again replaces the table. Lookups by id
// return null / 0 for an id that the table lacks.
//
// Threads: register before other threads look anything up; lookups are
// read-only afterwards.

#include <map>
#include <string>

#include "platform/win/DialogTemplate.h"
#include "platform/win/Icon.h"
#include "platform/win/Types.h"

namespace win {

struct ResourceTable {
    std::map<int, DialogTemplate> dialogs;
    std::map<int, IconImage> icons;
    std::map<int, std::string> strings;  // UTF-8
};

// The instance handle of the program's own resources (a token: there is one
// resource table per process).
HINSTANCE GetModuleResources();

void RegisterResources(const ResourceTable* table);
const ResourceTable* RegisteredResources();

// The template with the given id, or null.
const DialogTemplate* FindDialogTemplate(int id);

// The icon with the given id as a shared handle (the same handle for every
// call; never destroyed). With `instance` null, the system icons (IDI_*,
// Icon.h); otherwise the program's. Null for an unknown id.
HICON LoadIcon(HINSTANCE instance, int id);

// Copies the string into `buffer` (at most `bufferMax` - 1 bytes, cut at a
// character boundary, always terminated) and returns the bytes copied; 0
// for an unknown id or an empty string.
int LoadString(HINSTANCE instance, UINT id, char* buffer, int bufferMax);
// The same into a std::string; false (and `out` emptied) for an unknown id.
bool LoadString(HINSTANCE instance, UINT id, std::string& out);

}  // namespace win
