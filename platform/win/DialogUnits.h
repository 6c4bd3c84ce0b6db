#pragma once
// Dialog units and pixels.
//
// A dialog's sizes are in dialog units: a horizontal unit is a quarter of
// the dialog font's average character width, a vertical unit an eighth of
// its height. Those two numbers are the font's base units; the conversion
// rounds as the original dialog manager does:
//   x = MulDiv(dlu, baseX, 4),  y = MulDiv(dlu, baseY, 8).
// The base units come from the window manager (the real font, measured);
// without one, or when the font cannot be found, they are 7 by 13, the
// values of the dialog font at 9 points and 96 DPI.
//
// Threads: MulDiv on any thread; the base units on the main thread.

#include <string>

#include "platform/win/Types.h"

namespace win {

struct DialogBaseUnits {
    int cx = 7;   // average width of A-Z and a-z, rounded
    int cy = 13;  // character height
};

inline constexpr DialogBaseUnits kFallbackBaseUnits{7, 13};

// number * numerator / denominator, in 64 bits, rounded half away from zero;
// -1 when denominator is 0.
int MulDiv(int number, int numerator, int denominator);

// The conversion of one rectangle (left, top, right, bottom all in dialog
// units) to pixels.
RECT DialogUnitsToPixels(const RECT& dlu, DialogBaseUnits base);

// The base units of a dialog font: asks the installed window manager, else
// kFallbackBaseUnits. An empty font name means the system's dialog font.
DialogBaseUnits BaseUnitsOfFont(const std::string& fontName, int pointSize);

// Converts `rect` from the dialog's units to pixels, with the base units of
// the dialog's font. FALSE when hwnd is not a dialog.
BOOL MapDialogRect(HWND dialog, RECT* rect);

}  // namespace win
