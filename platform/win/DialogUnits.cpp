/*
 * Scales dialog units to pixels by integer arithmetic. The base units are measured by the window
 * manager or fall back to a fixed pair, and MulDiv then rounds each edge.
 */
#include "platform/win/DialogUnits.h"

#include <cstdint>

#include "platform/win/WindowManager.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = std::int64_t{number} * numerator;
    const std::int64_t den = denominator;
    // Round half away from zero, whatever the signs.
    const bool negative = (product < 0) != (den < 0);
    const std::int64_t p = product < 0 ? -product : product;
    const std::int64_t d = den < 0 ? -den : den;
    // Adding half the divisor makes the truncating division round: 5 * 6 / 4 is (30 + 2) / 4 = 8,
    // and -5 gives -8.
    const std::int64_t q = (p + d / 2) / d;
    return static_cast<int>(negative ? -q : q);
}

RECT DialogUnitsToPixels(const RECT& dlu, DialogBaseUnits base) {
    // Edges are scaled, not sizes: with cx 7, left 1 and right 3 become 2 and 5, 3 pixels apart,
    // though 2 units alone give 4.
    return RECT{MulDiv(dlu.left, base.cx, 4), MulDiv(dlu.top, base.cy, 8),
                MulDiv(dlu.right, base.cx, 4), MulDiv(dlu.bottom, base.cy, 8)};
}

DialogBaseUnits BaseUnitsOfFont(const std::string& fontName, int pointSize) {
    WindowManager* manager = GetWindowManager();
    if (manager == nullptr) {
        return kFallbackBaseUnits;
    }
    bool found = false;
    const DialogBaseUnits units = manager->MeasureDialogFont(fontName, pointSize, &found);
    // A zero or negative measure would collapse or mirror rectangles, so it counts as not found.
    if (!found || units.cx <= 0 || units.cy <= 0) {
        return kFallbackBaseUnits;
    }
    return units;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
    WindowObject* window = FindWindowObject(dialog);
    if (window == nullptr || !window->wm.isDialog || rect == nullptr) {
        return FALSE;
    }
    *rect = DialogUnitsToPixels(*rect, window->wm.baseUnits);
    return TRUE;
}

}  // namespace win
