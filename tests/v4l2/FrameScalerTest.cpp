/*
 * Checks how a picture is cut to the target's aspect ratio and shrunk into a bottom-up RGB24
 * image. MiddleCrop is held against worked rectangles. The scaler then runs on noise and is
 * compared with Reference, which averages the same cut in floating point, using the rectangle the
 * scaler reports. A picture of flat blocks gives answers without rounding, and the last test
 * covers refused sizes and the largest load.
 */
#include "platform/media/FrameScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/media/PixelConvert.h"

namespace {

using media::CFrameScaler;
using media::CropRect;
using media::MiddleCrop;

struct CropCase {
    std::uint32_t sw, sh, tw, th;
    CropRect expected;
};

TEST(MiddleCrop, CutsTheMiddleToTheTargetsAspectRatio) {
    // The side that is too long gives way. For 1280x720 to 4:3 the height stays, the width becomes
    // 720 x 320 / 240 = 960 and the left edge (1280 - 960) / 2 = 160. For 500x501 the width stays,
    // the height becomes 375 and the 126 spare rows put the top at 63.
    const CropCase cases[] = {
        {1280, 720, 320, 240, {160, 0, 960, 720}},  // 16:9 to 4:3
        {640, 360, 320, 240, {80, 0, 480, 360}},
        {640, 480, 320, 240, {0, 0, 640, 480}},  // same ratio: all of it
        {1920, 1080, 320, 240, {240, 0, 1440, 1080}},
        {352, 288, 320, 240, {0, 12, 352, 264}},  // taller: top and bottom go
        {641, 480, 320, 240, {0, 0, 640, 480}},   // the odd column goes on the right
        {500, 501, 320, 240, {0, 63, 500, 375}},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.tw << "x" << c.th);
        EXPECT_EQ(MiddleCrop(c.sw, c.sh, c.tw, c.th), c.expected);
    }
}

// A top-down picture of noise, rows `stride` bytes apart.
std::vector<std::uint8_t> Noise(std::uint32_t height, std::size_t stride, unsigned seed) {
    // The seed fixes the sequence, so a failing case fails the same way on the next run. Bytes
    // after a row's pixels are noise too.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> picture(stride * height);
    for (auto& byte : picture) {
        byte = static_cast<std::uint8_t>(random());
    }
    return picture;
}

// What each output pixel must be: the mean over the cut's area that the
// output pixel covers, worked out in real numbers from the geometry alone.
double Reference(const std::vector<std::uint8_t>& src, std::size_t stride, const CropRect& crop,
                 std::uint32_t tw, std::uint32_t th, std::uint32_t ox, std::uint32_t oy, int c) {
    const double sx = static_cast<double>(crop.width) / tw;
    const double sy = static_cast<double>(crop.height) / th;
    const double x0 = crop.x + ox * sx;
    const double x1 = x0 + sx;
    const double y0 = crop.y + oy * sy;
    const double y1 = y0 + sy;
    // Rounding may put the last edge a hair past the cut: stay inside it.
    const std::uint32_t yEnd = crop.y + crop.height;
    const std::uint32_t xEnd = crop.x + crop.width;
    double sum = 0;
    for (auto y = static_cast<std::uint32_t>(std::floor(y0)); y < y1 && y < yEnd; ++y) {
        // hy and hx are the parts of this source row and column inside the covered area. At a
        // ratio of 1.5, output pixel 1 covers 1.5 to 3: column 1 counts 0.5 and column 2 counts 1.
        // Those weights add up to 1.5, which the division at the end takes out again.
        const double hy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (auto x = static_cast<std::uint32_t>(std::floor(x0)); x < x1 && x < xEnd; ++x) {
            const double hx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            sum += hx * hy * src[y * stride + 3 * x + static_cast<std::size_t>(c)];
        }
    }
    return sum / (sx * sy);
}

struct ScaleCase {
    std::uint32_t sw, sh, tw, th;
};

TEST(FrameScaler, EveryPixelIsTheRoundedMeanOfTheAreaItCovers) {
    const ScaleCase cases[] = {
        {1280, 720, 320, 240},  // whole ratio 3
        {640, 360, 320, 240},   // 1.5
        {640, 480, 320, 240},   // 2, nothing cut
        {1920, 1080, 320, 240}, {352, 288, 320, 240},
        {641, 481, 320, 240},   {320, 240, 320, 240},  // 1: a plain copy
        {333, 250, 128, 97},
    };
    unsigned seed = 1;
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.tw << "x" << c.th);
        const std::size_t stride = 3 * std::size_t{c.sw} + 5;  // rows with room after them
        const auto src = Noise(c.sh, stride, seed++);
        CFrameScaler scaler;
        ASSERT_TRUE(scaler.Configure(c.sw, c.sh, c.tw, c.th));
        const CropRect crop = scaler.Crop();
        EXPECT_EQ(crop, MiddleCrop(c.sw, c.sh, c.tw, c.th));
        std::vector<std::uint8_t> dst(media::Rgb24ImageSize(c.tw, c.th), 0xAB);
        scaler.ScaleToBottomUp(src.data(), stride, dst.data());
        const std::size_t dstStride = media::Rgb24Stride(c.tw);
        int worst = 0;
        for (std::uint32_t y = 0; y < c.th; ++y) {
            // The output is bottom-up: with 240 rows, picture row 0 is read from memory row 239.
            const std::uint8_t* row = &dst[(c.th - 1 - y) * dstStride];
            for (std::uint32_t x = 0; x < c.tw; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = Reference(src, stride, crop, c.tw, c.th, x, y, ch);
                    const double got = row[3 * x + static_cast<std::size_t>(ch)];
                    // Rounding to the nearest whole value is off by at most one half; the extra
                    // 1e-6 allows for floating point error in Reference.
                    ASSERT_LE(std::abs(got - want), 0.5 + 1e-6)
                        << "pixel " << x << "," << y << " channel " << ch;
                    worst = std::max(worst, static_cast<int>(std::lround(std::abs(got - want))));
                }
            }
            for (std::size_t i = 3 * std::size_t{c.tw}; i < dstStride; ++i) {
                ASSERT_EQ(row[i], 0) << "padding of row " << y;
            }
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(FrameScaler, PlainCopyAndWholeRatiosAreExact) {
    // A picture of 3 x 3 blocks, each block one colour: scaled by 3 each
    // output pixel is exactly its block's colour.
    const std::uint32_t sw = 960;
    const std::uint32_t sh = 720;
    std::vector<std::uint8_t> src(3 * sw * sh);
    for (std::uint32_t y = 0; y < sh; ++y) {
        for (std::uint32_t x = 0; x < sw; ++x) {
            std::uint8_t* p = &src[3 * (y * sw + x)];
            // 960x720 is already 4:3, so nothing is cut and the blocks line up with the output
            // pixels. Block columns run to 319, so blue wraps: column 300 is stored as 44, and the
            // check below casts the same way.
            p[0] = static_cast<std::uint8_t>(x / 3);
            p[1] = static_cast<std::uint8_t>(y / 3);
            p[2] = static_cast<std::uint8_t>((x / 3) ^ (y / 3));
        }
    }
    CFrameScaler scaler;
    ASSERT_TRUE(scaler.Configure(sw, sh, 320, 240));
    std::vector<std::uint8_t> dst(media::Rgb24ImageSize(320, 240));
    scaler.ScaleToBottomUp(src.data(), 3 * sw, dst.data());
    for (std::uint32_t y = 0; y < 240; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) {
            const std::uint8_t* p = &dst[(239 - y) * media::Rgb24Stride(320) + 3 * x];
            ASSERT_EQ(p[0], static_cast<std::uint8_t>(x));
            ASSERT_EQ(p[1], static_cast<std::uint8_t>(y));
            ASSERT_EQ(p[2], static_cast<std::uint8_t>(x ^ y));
        }
    }
}

TEST(FrameScaler, RefusesWhatItCannotDo) {
    CFrameScaler scaler;
    EXPECT_FALSE(scaler.Configure(0, 240, 320, 240));
    EXPECT_FALSE(scaler.Configure(320, 240, 0, 240));
    EXPECT_FALSE(scaler.Configure(160, 120, 320, 240));  // no scaling up
    EXPECT_FALSE(scaler.Configure(640, 200, 320, 240));  // the cut would be 267 x 200
    EXPECT_FALSE(scaler.Configure(8192, 8192, 320, 320));
    // The refusals must leave the scaler unconfigured, and the next call shows that they do not
    // stop a later Configure from succeeding.
    EXPECT_FALSE(scaler.IsConfigured());
    EXPECT_TRUE(scaler.Configure(4096, 4096, 320, 320));  // the largest: sums still fit
    std::vector<std::uint8_t> white(3 * 4096 * 4096, 255);
    std::vector<std::uint8_t> dst(media::Rgb24ImageSize(320, 320));
    scaler.ScaleToBottomUp(white.data(), 3 * 4096, dst.data());
    // White must stay white: weights that add up to slightly too little would darken it. Rows of
    // 320 pixels take 960 bytes and need no padding, so every byte of dst belongs to a pixel.
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t v) { return v == 255; }));
}

}  // namespace
