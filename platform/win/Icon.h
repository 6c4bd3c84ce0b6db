#pragma once
// Icons: an image of 32-bit pixels behind an icon handle.
//
// Icon handles come from a table of the layer's own. Resource icons and the
// system icons are shared: LoadIcon returns the same handle for the same id
// every time and they are never destroyed. CreateIconFromImage makes an icon
// that its caller owns and frees with DestroyIcon.
//
// Threads: the icon table is guarded by a mutex; an icon's image never
// changes once made.

#include <cstdint>
#include <vector>

#include "platform/win/Types.h"

namespace win {

struct IconImage {
    int width = 0;
    int height = 0;
    // 0xAARRGGBB, top row first, width * height pixels. Alpha 0 is
    // transparent (the icon's mask), 255 opaque.
    std::vector<std::uint32_t> pixels;
};

// The system icons (LoadIcon with a null instance).
inline constexpr int IDI_APPLICATION = 32512;
inline constexpr int IDI_HAND = 32513;
inline constexpr int IDI_QUESTION = 32514;
inline constexpr int IDI_EXCLAMATION = 32515;
inline constexpr int IDI_ASTERISK = 32516;
inline constexpr int IDI_WARNING = IDI_EXCLAMATION;
inline constexpr int IDI_ERROR = IDI_HAND;
inline constexpr int IDI_INFORMATION = IDI_ASTERISK;

// An icon the caller owns. Null for an image whose pixel count does not
// match its size.
HICON CreateIconFromImage(const IconImage& image);
// Frees an icon made by CreateIconFromImage; FALSE for shared icons and
// unknown handles.
BOOL DestroyIcon(HICON icon);
// The image behind a handle, or null. The image lives as long as the icon.
const IconImage* GetIconImage(HICON icon);

}  // namespace win
