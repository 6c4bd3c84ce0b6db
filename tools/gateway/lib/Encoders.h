#pragma once
// The picture's two encodings: JPEG through libjpeg-turbo and PNG through
// libpng.

#include <cstdint>
#include <span>
#include <vector>

#include "tools/viewer/lib/Wire.h"

namespace gateway {

using PictureBytes = std::span<const std::uint8_t, viewer::kPictureBytes>;

// A JPEG compressor. Threads: one thread at a time (the library's handle
// holds the compressor's state).
class JpegEncoder {
public:
    // `quality` 1 to 100. No chroma subsampling: the picture is small and
    // its colours are what a viewer looks at.
    explicit JpegEncoder(int quality = 90);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // False (and `out` empty) when the library fails.
    bool Encode(PictureBytes rgb, std::vector<std::uint8_t>& out);

private:
    void* m_handle;
    int m_quality;
};

// The 128 x 120 picture as an 8-bit RGB PNG; empty when libpng fails.
std::vector<std::uint8_t> EncodePng(PictureBytes rgb);

}  // namespace gateway
