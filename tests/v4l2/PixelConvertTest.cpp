/*
 * Checks the pixel conversions and the test patterns byte by byte. Plain BGR copies and YUY2
 * pictures are both turned into bottom-up RGB24 with rows padded to 4 bytes, so most checks read
 * picture row y from memory row height - 1 - y. The single-colour conversions are tested against
 * known values first, and the YUY2 picture test then takes its expected pixels from Yuv601ToBgr.
 * The pattern tests draw a numbered frame and compare it with the ramp's formula or with another
 * frame.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/media/Pattern.h"
#include "platform/media/PixelConvert.h"

namespace {

using media::Bgr;

TEST(PixelConvert, TopDownBgrBecomesBottomUpPaddedRows) {
    // These widths need every possible amount of padding: 320 needs none (960 bytes), 321 and 1
    // need one byte (963 to 964, 3 to 4), 2 needs two (6 to 8) and 3 needs three (9 to 12).
    for (const std::size_t width : {320U, 321U, 1U, 2U, 3U}) {
        SCOPED_TRACE(width);
        const std::size_t height = 5;
        const std::size_t srcStride = 3 * width + 7;  // a source with its own padding
        std::vector<std::uint8_t> src(srcStride * height);
        for (std::size_t i = 0; i < src.size(); ++i) {
            // Since 7 is odd, the values repeat only after 256 bytes, so a row read from a
            // slightly wrong offset does not match.
            src[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        const std::size_t stride = media::Rgb24Stride(width);
        ASSERT_EQ(stride % 4, 0U);
        ASSERT_GE(stride, 3 * width);
        // Together the three checks pin the stride to the smallest multiple of 4 that holds a row.
        ASSERT_LT(stride, 3 * width + 4);
        // The fill is not zero, so the padding check passes only if the copy itself writes the
        // zeros.
        std::vector<std::uint8_t> dst(media::Rgb24ImageSize(width, height), 0xCC);
        media::CopyBgr24TopDownToBottomUp(src.data(), srcStride, width, height, dst.data());
        for (std::size_t row = 0; row < height; ++row) {
            const std::uint8_t* out = &dst[(height - 1 - row) * stride];
            for (std::size_t i = 0; i < 3 * width; ++i) {
                ASSERT_EQ(out[i], src[row * srcStride + i]) << "row " << row << " byte " << i;
            }
            for (std::size_t i = 3 * width; i < stride; ++i) {
                ASSERT_EQ(out[i], 0) << "padding of row " << row;
            }
        }
    }
}

TEST(PixelConvert, StridesOfKnownWidths) {
    EXPECT_EQ(media::Rgb24Stride(320), 960U);
    EXPECT_EQ(media::Rgb24Stride(321), 964U);
    EXPECT_EQ(media::Rgb24ImageSize(320, 240), 230400U);
    EXPECT_EQ(media::Yuy2Stride(320), 640U);
    // YUY2 stores pixels in pairs of 4 bytes. 321 pixels need 161 pairs, hence 644 bytes and not 2
    // x 321 = 642.
    EXPECT_EQ(media::Yuy2Stride(321), 644U);
}

struct YuvCase {
    const char* name;
    std::uint8_t y, u, v;
    Bgr expected;
    int tolerance;
};

TEST(PixelConvert, Bt601StudioRangeKnownColours) {
    // Luma 16 to 235 spreads over 0 to 255: mid grey is (126 - 16) x 255 / 219, about 128. In the
    // chroma cases red and blue leave the range and clamp, while green stays inside: about 255 -
    // 50 - 103 = 102 for the high one and 50 + 104 = 154 for the low one.
    const YuvCase cases[] = {
        {"black", 16, 128, 128, {0, 0, 0}, 0},
        {"white", 235, 128, 128, {255, 255, 255}, 0},
        {"mid grey", 126, 128, 128, {128, 128, 128}, 1},
        {"red", 81, 90, 240, {0, 0, 255}, 1},
        {"green", 145, 54, 34, {0, 255, 0}, 1},
        {"blue", 41, 240, 110, {255, 0, 0}, 1},
        {"below black clamps", 0, 128, 128, {0, 0, 0}, 0},
        {"above white clamps", 255, 128, 128, {255, 255, 255}, 0},
        {"chroma clamps high", 235, 255, 255, {255, 102, 255}, 0},
        {"chroma clamps low", 16, 0, 0, {0, 154, 0}, 0},
    };
    for (const YuvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bgr got = media::Yuv601ToBgr(c.y, c.u, c.v);
        EXPECT_NEAR(got.b, c.expected.b, c.tolerance);
        EXPECT_NEAR(got.g, c.expected.g, c.tolerance);
        EXPECT_NEAR(got.r, c.expected.r, c.tolerance);
    }
}

TEST(PixelConvert, RgbToYuvRoundTripsWithinOneStep) {
    // Steps of 15 reach both 0 and 255, giving 18 levels per channel and 5832 colours.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                const Bgr in{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                             static_cast<std::uint8_t>(r)};
                const media::Yuv yuv = media::BgrToYuv601(in);
                ASSERT_GE(yuv.y, 16);
                ASSERT_LE(yuv.y, 235);
                const Bgr out = media::Yuv601ToBgr(yuv.y, yuv.u, yuv.v);
                // Y, U and V are rounded to whole numbers, and one step of U moves blue by about
                // 2, so the way back cannot be exact. Up to 3 is allowed.
                ASSERT_NEAR(out.r, r, 3) << r << "," << g << "," << b;
                ASSERT_NEAR(out.g, g, 3) << r << "," << g << "," << b;
                ASSERT_NEAR(out.b, b, 3) << r << "," << g << "," << b;
            }
        }
    }
}

// A YUY2 picture whose rows each have a colour of their own, so row order and
// the pairing of luma with chroma both show.
TEST(PixelConvert, Yuy2PictureToBottomUpRgb) {
    for (const std::size_t width : {4U, 5U, 321U}) {
        SCOPED_TRACE(width);
        const std::size_t height = 3;
        const std::size_t srcStride = media::Yuy2Stride(width);
        std::vector<std::uint8_t> src(srcStride * height);
        // row 0 black, row 1 white, row 2 red; second pixel of each pair white luma
        const std::uint8_t rows[3][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}};
        for (std::size_t y = 0; y < height; ++y) {
            // A pair is luma, U, luma, V, and both pixels share the chroma. At an odd width the
            // last pair is still written whole: for width 5 it fills bytes 8 to 11, which fit
            // because the stride covers full pairs.
            for (std::size_t x = 0; x < width; x += 2) {
                std::uint8_t* pair = &src[y * srcStride + 2 * x];
                pair[0] = rows[y][0];
                pair[1] = rows[y][1];
                pair[2] = 235;
                pair[3] = rows[y][2];
            }
        }
        std::vector<std::uint8_t> dst(media::Rgb24ImageSize(width, height), 0xCC);
        media::ConvertYuy2ToRgb24(src.data(), srcStride, width, height, dst.data());
        const std::size_t stride = media::Rgb24Stride(width);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* out = &dst[(height - 1 - y) * stride];
            for (std::size_t x = 0; x < width; ++x) {
                // Odd pixels have luma 235 with their row's chroma, so swapping the two lumas of a
                // pair would show in the black and red rows.
                const Bgr expected = x % 2 == 0
                                         ? media::Yuv601ToBgr(rows[y][0], rows[y][1], rows[y][2])
                                         : media::Yuv601ToBgr(235, rows[y][1], rows[y][2]);
                ASSERT_EQ(out[3 * x], expected.b) << x << "," << y;
                ASSERT_EQ(out[3 * x + 1], expected.g) << x << "," << y;
                ASSERT_EQ(out[3 * x + 2], expected.r) << x << "," << y;
            }
            for (std::size_t i = 3 * width; i < stride; ++i) {
                ASSERT_EQ(out[i], 0);
            }
        }
        // The top row of the picture (black) is the last row in memory.
        EXPECT_EQ(dst[(height - 1) * stride], 0);
        EXPECT_EQ(dst[(height - 1) * stride + 2], 0);
    }
}

TEST(Pattern, RampBytesExact) {
    const std::size_t width = 321;
    const std::size_t height = 260;  // past 256 so the wrap shows
    const std::size_t stride = media::Rgb24Stride(width);
    std::vector<std::uint8_t> picture(media::Rgb24ImageSize(width, height));
    // Frame 257 must give blue 1, which shows that the frame number wraps like the coordinates do.
    for (const std::uint64_t frame : {0U, 1U, 2U, 257U}) {
        media::DrawPatternRgb24(media::Pattern::Ramp, width, height, frame, picture.data());
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = &picture[(height - 1 - y) * stride];
            for (std::size_t x = 0; x < width; ++x) {
                ASSERT_EQ(row[3 * x], frame % 256);
                ASSERT_EQ(row[3 * x + 1], y % 256);
                ASSERT_EQ(row[3 * x + 2], x % 256);
            }
            // 321 pixels take 963 bytes of a 964 byte stride, so this is the row's one padding
            // byte.
            ASSERT_EQ(row[3 * width], 0);
        }
    }
}

TEST(Pattern, BarsChangeFromFrameToFrame) {
    const std::size_t width = 320;
    const std::size_t height = 240;
    std::vector<std::uint8_t> a(media::Rgb24ImageSize(width, height));
    std::vector<std::uint8_t> b(a.size());
    media::DrawPatternRgb24(media::Pattern::Bars, width, height, 10, a.data());
    media::DrawPatternRgb24(media::Pattern::Bars, width, height, 11, b.data());
    // Only a difference between two consecutive frames is asked for; where the bars lie is not
    // checked.
    EXPECT_NE(a, b);
}

TEST(Pattern, Yuy2RampDecodesBackToTheRamp) {
    const std::size_t width = 64;
    const std::size_t height = 8;
    std::vector<std::uint8_t> yuy2(media::Yuy2Stride(width) * height);
    media::DrawPatternYuy2(media::Pattern::Ramp, width, height, 7, yuy2.data());
    std::vector<std::uint8_t> rgb(media::Rgb24ImageSize(width, height));
    media::ConvertYuy2ToRgb24(yuy2.data(), media::Yuy2Stride(width), width, height, rgb.data());
    const std::size_t stride = media::Rgb24Stride(width);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgb[(height - 1 - y) * stride + 3 * x];
            // Both the trip through YUV and the chroma shared by two pixels cost accuracy, hence
            // the tolerance of 4. At 64 x 8 no channel reaches 256, so the expected values need no
            // wrap.
            ASSERT_NEAR(p[0], 7, 4) << x << "," << y;
            ASSERT_NEAR(p[1], y, 4) << x << "," << y;
            ASSERT_NEAR(p[2], x, 4) << x << "," << y;
        }
    }
}

}  // namespace
