/*
 * Keeps icon images in one process-wide table and hands out its numeric keys as icon handles.
 * CreateIconFromImage and SharedIcon both check the image, copy it to the heap and file it through
 * Add, so GetIconImage reads either kind through the record's `image` pointer. The public
 * functions take the table's mutex; the helpers take no lock.
 */
#include "platform/win/Icon.h"
#include "platform/win/internal/LayerCalls.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace win {

namespace {

struct IconRecord {
    const IconImage* image = nullptr;   // the owned or shared copy below
    std::unique_ptr<IconImage> owned;   // icons made by CreateIconFromImage
    std::unique_ptr<IconImage> shared;  // shared icons (never destroyed)
};

// Guards every field. Handles step by 4 from a base of their own, far from
// window and GDI handles.
struct IconTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, IconRecord> icons;
    std::unordered_map<std::uintptr_t, HICON> shared;  // key -> handle
    std::uintptr_t next = 0x2000000;
};

IconTable& TheTable() {
    static IconTable table;
    return table;
}

// The caller holds table.mutex. `next` only grows, 0x2000000 then 0x2000004, so a destroyed icon's
// handle does not come to name a newer one.
HICON Add(IconTable& table, IconRecord record) {
    const std::uintptr_t key = table.next;
    table.next += 4;
    table.icons.emplace(key, std::move(record));
    return reinterpret_cast<HICON>(key);
}

// The sign tests come first, so a negative size is not cast to a huge unsigned one. A 2 by 3 image
// needs exactly 6 pixels.
bool Valid(const IconImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() ==
               static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

}  // namespace

HICON CreateIconFromImage(const IconImage& image) {
    if (!Valid(image)) {
        return nullptr;
    }
    IconTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    IconRecord record;
    record.owned = std::make_unique<IconImage>(image);
    record.image = record.owned.get();
    return Add(table, std::move(record));
}

BOOL DestroyIcon(HICON icon) {
    IconTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto it = table.icons.find(reinterpret_cast<std::uintptr_t>(icon));
    // A shared record has `owned` empty, so it is refused just like an unknown handle.
    if (it == table.icons.end() || !it->second.owned) {
        return FALSE;
    }
    table.icons.erase(it);
    return TRUE;
}

const IconImage* GetIconImage(HICON icon) {
    IconTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto it = table.icons.find(reinterpret_cast<std::uintptr_t>(icon));
    return it == table.icons.end() ? nullptr : it->second.image;
}

HICON SharedIcon(std::uintptr_t key, const IconImage* image) {
    if (image == nullptr || !Valid(*image)) {
        return nullptr;
    }
    IconTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto found = table.shared.find(key);
    // The first image filed under a key wins; a later call with another image gets the old handle.
    if (found != table.shared.end()) {
        return found->second;
    }
    // A copy: the icon outlives whatever table the image came from.
    IconRecord record;
    record.shared = std::make_unique<IconImage>(*image);
    record.image = record.shared.get();
    HICON icon = Add(table, std::move(record));
    table.shared.emplace(key, icon);
    return icon;
}

}  // namespace win
