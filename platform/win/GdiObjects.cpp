// The handle tables of device contexts and bitmaps, and the calls that make,
// select and delete them.

#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/win/ThreadCheck.h"
#include "platform/win/internal/DeviceContext.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

namespace {

// Largest section offered: keeps every byte offset well inside int and
// size_t arithmetic.
constexpr std::uint64_t kMaxSectionBytes = std::uint64_t{1} << 28;

// Context records live in slots that are reused, so that getting and giving
// back a window's context allocates nothing once the pool has grown. A
// context handle names its slot and a serial number that is never used
// again, so a handle given back stays stale even when its slot is reused.
// Its two low bits are 10; bitmap handles are multiples of 4, so no HDC
// value is ever an HBITMAP value.
struct ContextPool {
    static constexpr int kSlotBits = 16;  // at most 65536 contexts at a time
    std::vector<std::unique_ptr<DeviceContext>> slots;
    std::vector<std::size_t> free;  // slots not in use; capacity kept at slots.size()
    std::uint64_t serial = 1;

    static std::size_t SlotOf(std::uintptr_t key) {
        return (key >> 2) & ((std::size_t{1} << kSlotBits) - 1);
    }
};

// Guards the pool, the map and the bitmap counter. Records are created and
// freed under the mutex; their contents belong to the thread using the
// handle.
struct GdiTable {
    std::mutex mutex;
    ContextPool contexts;
    std::unordered_map<std::uintptr_t, std::unique_ptr<DibSection>> bitmaps;
    // Bitmap handles: far from window handles and small integers; step 4.
    std::uintptr_t next = 0x4000000;
    HBITMAP stock = nullptr;
};

GdiTable& TheTable() {
    static GdiTable table;
    return table;
}

std::uintptr_t Key(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

std::uintptr_t NextKey(GdiTable& table) {
    const std::uintptr_t key = table.next;
    table.next += 4;
    return key;
}

// The 1 by 1 bitmap that a new memory context holds; has no pixels to draw.
HBITMAP StockBitmap(GdiTable& table) {
    if (table.stock == nullptr) {
        auto stock = std::make_unique<DibSection>();
        stock->width = 1;
        stock->height = 1;
        stock->stock = true;
        const std::uintptr_t key = NextKey(table);
        stock->handle = reinterpret_cast<HBITMAP>(key);
        table.stock = stock->handle;
        table.bitmaps.emplace(key, std::move(stock));
    }
    return table.stock;
}

// A record from the pool for a new context of the kind; null when the pool
// is full.
HDC AddContext(DcKind kind, HWND window) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    ContextPool& pool = table.contexts;
    std::size_t slot = 0;
    if (!pool.free.empty()) {
        slot = pool.free.back();
        pool.free.pop_back();
    } else {
        if (pool.slots.size() >= (std::size_t{1} << ContextPool::kSlotBits)) {
            return nullptr;
        }
        slot = pool.slots.size();
        pool.slots.push_back(std::make_unique<DeviceContext>());
        pool.free.reserve(pool.slots.size());
    }
    const std::uintptr_t key =
        (static_cast<std::uintptr_t>(pool.serial++) << (ContextPool::kSlotBits + 2)) |
        (static_cast<std::uintptr_t>(slot) << 2) | 2;
    DeviceContext& context = *pool.slots[slot];
    context = DeviceContext{};
    context.handle = reinterpret_cast<HDC>(key);
    context.kind = kind;
    context.window = window;
    if (kind == DcKind::Memory) {
        context.bitmap = StockBitmap(table);
    }
    return context.handle;
}

DeviceContext* FindContextLocked(GdiTable& table, HDC hdc) {
    const std::uintptr_t key = Key(hdc);
    const std::size_t slot = ContextPool::SlotOf(key);
    if ((key & 3) != 2 || slot >= table.contexts.slots.size()) {
        return nullptr;
    }
    DeviceContext* context = table.contexts.slots[slot].get();
    return context->handle == hdc ? context : nullptr;
}

// Gives a live context's slot back to the pool; its handle is stale from now.
void RemoveContextLocked(GdiTable& table, DeviceContext* context) {
    const std::size_t slot = ContextPool::SlotOf(Key(context->handle));
    *context = DeviceContext{};
    table.contexts.free.push_back(slot);  // never allocates: capacity is kept
}

DibSection* FindBitmapLocked(GdiTable& table, HGDIOBJ object) {
    auto it = table.bitmaps.find(Key(object));
    return it == table.bitmaps.end() ? nullptr : it->second.get();
}

// Whether hdc is null or names a live context.
bool NullOrLive(HDC hdc) {
    return hdc == nullptr || FindDeviceContext(hdc) != nullptr;
}

}  // namespace

DeviceContext* FindDeviceContext(HDC hdc) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    return FindContextLocked(table, hdc);
}

DibSection* FindDibSection(HGDIOBJ object) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    return FindBitmapLocked(table, object);
}

HDC OpenWindowDC(HWND hwnd) {
    if (hwnd == nullptr || FindWindowObject(hwnd) == nullptr) {
        return nullptr;
    }
    return AddContext(DcKind::Window, hwnd);
}

BOOL CloseWindowDC(HWND hwnd, HDC hdc) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    DeviceContext* context = FindContextLocked(table, hdc);
    // The window may be gone already: its contexts are still given back.
    if (context == nullptr || context->kind != DcKind::Window || context->window != hwnd) {
        return FALSE;
    }
    RemoveContextLocked(table, context);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    VELUNOR_ASSERT_MAIN_THREAD();
    return OpenWindowDC(hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    VELUNOR_ASSERT_MAIN_THREAD();
    return CloseWindowDC(hwnd, hdc) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC hdc) {
    if (!NullOrLive(hdc)) {
        return nullptr;
    }
    return AddContext(DcKind::Memory, nullptr);
}

BOOL DeleteDC(HDC hdc) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    DeviceContext* context = FindContextLocked(table, hdc);
    if (context == nullptr || context->kind != DcKind::Memory) {
        return FALSE;
    }
    if (DibSection* section = FindBitmapLocked(table, context->bitmap)) {
        if (!section->stock) {
            section->selectedInto = nullptr;
        }
    }
    RemoveContextLocked(table, context);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0 ||
        !NullOrLive(hdc)) {
        return nullptr;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 ||
        header.biCompression != BI_RGB || (header.biBitCount != 24 && header.biBitCount != 32) ||
        header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == std::numeric_limits<LONG>::min()) {
        return nullptr;
    }
    const std::uint64_t width = static_cast<std::uint64_t>(header.biWidth);
    const std::uint64_t height =
        static_cast<std::uint64_t>(header.biHeight > 0 ? header.biHeight : -header.biHeight);
    const std::uint64_t stride = (width * header.biBitCount / 8 + 3) & ~std::uint64_t{3};
    if (stride * height > kMaxSectionBytes) {
        return nullptr;
    }
    auto dib = std::make_unique<DibSection>();
    dib->width = static_cast<int>(width);
    dib->height = static_cast<int>(height);
    dib->bottomUp = header.biHeight > 0;
    dib->bitCount = header.biBitCount;
    dib->stride = static_cast<std::size_t>(stride);
    // Value-initialised: a new section is black.
    dib->bits.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride * height)]());
    if (!dib->bits) {
        return nullptr;
    }
    std::uint8_t* pixels = dib->bits.get();

    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t key = NextKey(table);
    dib->handle = reinterpret_cast<HBITMAP>(key);
    HBITMAP handle = dib->handle;
    table.bitmaps.emplace(key, std::move(dib));
    if (bits != nullptr) {
        *bits = pixels;
    }
    return handle;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    DeviceContext* context = FindContextLocked(table, hdc);
    DibSection* incoming = FindBitmapLocked(table, object);
    if (context == nullptr || incoming == nullptr || context->kind != DcKind::Memory) {
        return nullptr;
    }
    if (context->bitmap == object) {
        return object;
    }
    if (!incoming->stock && incoming->selectedInto != nullptr) {
        return nullptr;  // held by another context
    }
    HGDIOBJ previous = context->bitmap;
    if (DibSection* outgoing = FindBitmapLocked(table, previous)) {
        if (!outgoing->stock) {
            outgoing->selectedInto = nullptr;
        }
    }
    if (!incoming->stock) {
        incoming->selectedInto = hdc;
    }
    context->bitmap = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    GdiTable& table = TheTable();
    std::lock_guard lock(table.mutex);
    DibSection* dib = FindBitmapLocked(table, object);
    if (dib == nullptr) {
        return FALSE;
    }
    if (dib->stock) {
        return TRUE;
    }
    if (dib->selectedInto != nullptr) {
        return FALSE;  // still the source or target of a memory context
    }
    table.bitmaps.erase(Key(object));
    return TRUE;
}

}  // namespace win
