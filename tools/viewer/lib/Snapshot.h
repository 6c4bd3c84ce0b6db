#pragma once
// Saving one picture as a PNG file.

#include <cstdint>
#include <span>
#include <string>

#include "tools/viewer/lib/Wire.h"

namespace viewer {

// Writes the 128 x 120 RGB picture to `path` as PNG. False when it cannot.
bool SavePicturePng(const std::string& path, std::span<const std::uint8_t, kPictureBytes> picture);

}  // namespace viewer
