#pragma once
// Dialog fonts on this desktop: the font a template names, or its stand-in,
// as a QFont at the template's size (points at 96 DPI, as pixels, so the
// display's own DPI does not change dialog sizes). Internal to the widgets.
//
// Threads: the main thread (Qt's fonts are GUI objects).

#include <QFont>
#include <string>

#include "platform/win/DialogUnits.h"

namespace qtplat {

// The family that stands in for a template's font name: "ＭＳ Ｐゴシック"
// (and its ASCII spelling) is IPA P Gothic, "ＭＳ ゴシック" IPA Gothic; an
// empty name (the system's dialog font) is IPA P Gothic too; other names
// are used as they are.
QString StandInFamily(const std::string& fontName);

// The font at `pointSize` (9 when 0). `found` tells whether the family
// exists on this machine (Qt substitutes another one when not).
QFont DialogFont(const std::string& fontName, int pointSize, bool* found);

// The base units of the font: the average width of A-Z and a-z, rounded as
// the dialog manager does, and the font's height.
win::DialogBaseUnits MeasureBaseUnits(const QFont& font);

}  // namespace qtplat
