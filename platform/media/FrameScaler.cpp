#include "platform/media/FrameScaler.h"

#include <algorithm>
#include <cstring>

#include "platform/media/PixelConvert.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace media {

namespace {

// sums[i] += line[i] * weight for i below count: the rows' step, which is
// most of a frame's work. On arm64, sixteen bytes a step in NEON registers
// (widened to 16 and then 32 bits, multiplied and added in 32 bits, as the
// plain loop does), and the last count % 16 one by one; the sums are the
// same to the bit.
void AddWeightedRow(std::uint32_t* __restrict sums, const std::uint8_t* __restrict line,
                    std::size_t count, std::uint32_t weight) {
    std::size_t i = 0;
#if defined(__aarch64__)
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t bytes = vld1q_u8(line + i);
        const uint16x8_t low = vmovl_u8(vget_low_u8(bytes));
        const uint16x8_t high = vmovl_high_u8(bytes);
        uint32x4x4_t acc = vld1q_u32_x4(sums + i);
        acc.val[0] = vmlaq_n_u32(acc.val[0], vmovl_u16(vget_low_u16(low)), weight);
        acc.val[1] = vmlaq_n_u32(acc.val[1], vmovl_high_u16(low), weight);
        acc.val[2] = vmlaq_n_u32(acc.val[2], vmovl_u16(vget_low_u16(high)), weight);
        acc.val[3] = vmlaq_n_u32(acc.val[3], vmovl_high_u16(high), weight);
        vst1q_u32_x4(sums + i, acc);
    }
#endif
    for (; i < count; ++i) {
        sums[i] += line[i] * weight;
    }
}

}  // namespace

CropRect MiddleCrop(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                    std::uint32_t targetWidth, std::uint32_t targetHeight) {
    CropRect crop{0, 0, sourceWidth, sourceHeight};
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0) {
        return crop;
    }
    const std::uint64_t wide = std::uint64_t{sourceWidth} * targetHeight;
    const std::uint64_t tall = std::uint64_t{sourceHeight} * targetWidth;
    if (wide > tall) {  // the source is wider: keep its height, cut the sides
        const std::uint64_t width = (2 * tall + targetHeight) / (2 * std::uint64_t{targetHeight});
        crop.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, sourceWidth));
    } else if (wide < tall) {  // taller: keep the width, cut top and bottom
        const std::uint64_t height = (2 * wide + targetWidth) / (2 * std::uint64_t{targetWidth});
        crop.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, sourceHeight));
    }
    crop.x = (sourceWidth - crop.width) / 2;
    crop.y = (sourceHeight - crop.height) / 2;
    return crop;
}

// Output pixel i covers [i * cut, (i + 1) * cut) and source pixel j covers
// [j * out, (j + 1) * out), both in units of 1 / (cut * out) of the cut's
// length: the overlaps are whole numbers that add up to `cut` per output.
CFrameScaler::Axis CFrameScaler::MakeAxis(std::uint32_t offset, std::uint32_t cutLength,
                                          std::uint32_t outLength) {
    Axis axis;
    const std::uint64_t cut = cutLength;
    const std::uint64_t out = outLength;
    for (std::uint64_t i = 0; i < out; ++i) {
        const std::uint64_t begin = i * cut;
        const std::uint64_t end = begin + cut;
        const std::uint64_t first = begin / out;
        const std::uint64_t last = (end - 1) / out;
        axis.first.push_back(static_cast<std::uint32_t>(first) + offset);
        axis.count.push_back(static_cast<std::uint32_t>(last - first + 1));
        axis.start.push_back(static_cast<std::uint32_t>(axis.weight.size()));
        for (std::uint64_t j = first; j <= last; ++j) {
            const std::uint64_t from = std::max(begin, j * out);
            const std::uint64_t to = std::min(end, (j + 1) * out);
            axis.weight.push_back(static_cast<std::uint32_t>(to - from));
        }
    }
    return axis;
}

bool CFrameScaler::Configure(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                             std::uint32_t targetWidth, std::uint32_t targetHeight) {
    m_TargetWidth = 0;
    m_TargetHeight = 0;
    if (sourceWidth == 0 || sourceHeight == 0 || targetWidth == 0 || targetHeight == 0) {
        return false;
    }
    const CropRect crop = MiddleCrop(sourceWidth, sourceHeight, targetWidth, targetHeight);
    if (crop.width < targetWidth || crop.height < targetHeight ||
        std::uint64_t{crop.width} * crop.height > kMaxCropPixels) {
        return false;
    }
    m_Crop = crop;
    m_Columns = MakeAxis(0, crop.width, targetWidth);  // relative to the cut: they index m_Sums
    m_Rows = MakeAxis(crop.y, crop.height, targetHeight);
    m_Sums.assign(std::size_t{3} * crop.width, 0);
    m_TargetWidth = targetWidth;
    m_TargetHeight = targetHeight;
    return true;
}

void CFrameScaler::ScaleToBottomUp(const std::uint8_t* src, std::size_t srcStride,
                                   std::uint8_t* dst) {
    if (!IsConfigured()) {
        return;
    }
    const std::size_t sumCount = m_Sums.size();
    const std::size_t dstStride = Rgb24Stride(m_TargetWidth);
    const std::size_t rowBytes = std::size_t{3} * m_TargetWidth;
    // Every sum is at most 255 x the cut's area, which kMaxCropPixels keeps
    // below 2^32 with room for the rounding half.
    const std::uint32_t area = m_Crop.width * m_Crop.height;
    const std::uint32_t half = area / 2;
    // n / area for n below 2^32 as a multiplication: the reciprocal is made a
    // little too large (by 2^-40 of itself), so that a whole quotient never
    // falls short, while the excess stays far below the least distance of
    // any other n / area from the next whole number (1 / area, at least
    // 2^-24).
    const double reciprocal = (1.0 + 0x1p-40) / area;
    const auto quotient = [reciprocal](std::uint32_t n) {
        return static_cast<std::uint8_t>(static_cast<double>(n) * reciprocal);
    };
    std::uint32_t* __restrict sums = m_Sums.data();
    for (std::uint32_t row = 0; row < m_TargetHeight; ++row) {
        // The rows this output row covers, each by its weight, per column.
        std::fill(m_Sums.begin(), m_Sums.end(), 0u);
        const std::uint32_t* rowWeight = &m_Rows.weight[m_Rows.start[row]];
        for (std::uint32_t k = 0; k < m_Rows.count[row]; ++k) {
            const std::uint8_t* __restrict line =
                src + std::size_t{m_Rows.first[row] + k} * srcStride + std::size_t{3} * m_Crop.x;
            AddWeightedRow(sums, line, sumCount, rowWeight[k]);
        }
        // Then the columns each output pixel covers.
        std::uint8_t* to = dst + (m_TargetHeight - 1 - row) * dstStride;
        for (std::uint32_t column = 0; column < m_TargetWidth; ++column) {
            const std::uint32_t* columnWeight = &m_Columns.weight[m_Columns.start[column]];
            const std::uint32_t* from = sums + std::size_t{3} * m_Columns.first[column];
            std::uint32_t b = 0;
            std::uint32_t g = 0;
            std::uint32_t r = 0;
            for (std::uint32_t k = 0; k < m_Columns.count[column]; ++k) {
                const std::uint32_t weight = columnWeight[k];
                b += from[3 * k] * weight;
                g += from[3 * k + 1] * weight;
                r += from[3 * k + 2] * weight;
            }
            to[3 * column] = quotient(b + half);
            to[3 * column + 1] = quotient(g + half);
            to[3 * column + 2] = quotient(r + half);
        }
        std::memset(to + rowBytes, 0, dstStride - rowBytes);
    }
}

}  // namespace media
