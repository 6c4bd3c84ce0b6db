#pragma once
// Meets a request for a picture size that a camera does not deliver: the
// middle of a larger camera picture, cut to the aspect ratio of the wanted
// size, scaled down into it by area averaging.
//
// Area averaging: each output pixel is the mean of the source area it
// covers, partly covered source pixels counting by the part that is covered,
// rounded to the nearest value. Integer arithmetic throughout, so the result
// is exact for any ratio, whole or not.
//
// Threads: a configured scaler is read-only while it scales, except for its
// own row of sums; one thread scales at a time (the camera's streaming
// thread). Configure on any thread while nobody scales.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// The part of a source picture that is scaled: width x height at (x, y) from
// the top left.
struct CropRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CropRect&) const = default;
};

// The middle of a sourceWidth x sourceHeight picture with the aspect ratio of
// targetWidth x targetHeight, as large as fits (the whole picture when the
// ratios agree). The cut side is rounded to the nearest pixel; the offsets
// split what is left over, the odd pixel going to the right or the bottom.
CropRect MiddleCrop(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                    std::uint32_t targetWidth, std::uint32_t targetHeight);

class CFrameScaler {
public:
    // The largest cut the scaler takes (its sums must fit in 32 bits).
    static constexpr std::uint64_t kMaxCropPixels = 4096ull * 4096ull;

    // Prepares scaling the middle of a source picture (MiddleCrop) to the
    // target size. False, leaving the scaler unconfigured, when a size is 0,
    // the target is larger than the cut in either direction, or the cut is
    // larger than kMaxCropPixels.
    bool Configure(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                   std::uint32_t targetWidth, std::uint32_t targetHeight);
    bool IsConfigured() const { return m_TargetWidth != 0; }
    const CropRect& Crop() const { return m_Crop; }

    // Scales a top-down picture of blue, green, red pixels (rows srcStride
    // bytes apart, at least the configured source size) into a bottom-up
    // 24-bit RGB picture with rows padded to 4 bytes (padding zeroed); dst
    // holds Rgb24ImageSize(targetWidth, targetHeight) bytes.
    void ScaleToBottomUp(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst);

private:
    // Which source pixels make up each output pixel along one axis, and by
    // how much: output i takes count[i] source pixels from first[i] on, with
    // the weights weight[start[i]] ... (which add up to the cut's length).
    struct Axis {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> count;
        std::vector<std::uint32_t> start;
        std::vector<std::uint32_t> weight;
    };
    static Axis MakeAxis(std::uint32_t offset, std::uint32_t cutLength, std::uint32_t outLength);

    CropRect m_Crop;
    std::uint32_t m_TargetWidth = 0;
    std::uint32_t m_TargetHeight = 0;
    Axis m_Columns;
    Axis m_Rows;
    std::vector<std::uint32_t> m_Sums;  // one output row's column sums, 3 per cut column
};

}  // namespace media
