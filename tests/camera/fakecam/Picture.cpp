/*
 * Makes the expected pictures and converts them between encodings. Colours are computed per scene
 * point, and whole pictures are made by mapping each pixel back to a scene point, so the same
 * scene appears at every size. The converters take tightly packed RGB rows and return new buffers,
 * sharing no state. The two JPEG functions return an empty vector when the codec fails.
 */
#include "tests/camera/fakecam/Picture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace fakecam {

namespace {

std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

std::uint8_t Round(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Floor division for the scene coordinates left of or above the middle.
int FloorDiv(int a, int b) {
    // Plain division rounds towards zero, which would give scene column 0 extra pixels from its
    // left. For example -1 / 3 is 0 in C++, while this gives -((1 + 2) / 3) = -1. The divisor must
    // be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

Rgb SceneColour(int u, int v, std::uint32_t frame, int input) {
    if (v >= kBandTop && v < 240 && u >= kBandLeft && u < kBandLeft + 8 * kBandBlock) {
        // The leftmost block holds bit 7 and the rightmost bit 0. Frame 5 (00000101) therefore has
        // only blocks 5 and 7 white, counted from 0. Higher bits are not shown, so frame 256 looks
        // like frame 0.
        const int bit = 7 - (u - kBandLeft) / kBandBlock;
        const std::uint8_t level = ((frame >> bit) & 1) != 0 ? 255 : 0;
        return Rgb{level, level, level};
    }
    // Points outside the 4:3 middle are legal here: clamping carries the edge value of the
    // gradient out to the sides of a wide frame.
    const std::uint8_t across = Clamp(u * 255 / 319);
    const std::uint8_t down = Clamp(v * 255 / 239);
    Rgb c;
    c.r = input == 1 ? down : across;
    c.g = input == 1 ? across : down;
    c.b = static_cast<std::uint8_t>(255 - (c.r + c.g) / 2);
    return c;
}

std::vector<std::uint8_t> ScenePicture(int width, int height, std::uint32_t frame, int input) {
    // The largest 4:3 area that fits, centred. For 1280 x 720 it is 960 x 720 with left = 160 and
    // top = 0, so x = 160 maps to u = 0 and x = 0 to u = -54.
    const int middleWidth = std::min(width, height * 4 / 3);
    const int middleHeight = std::min(height, width * 3 / 4);
    const int left = (width - middleWidth) / 2;
    const int top = (height - middleHeight) / 2;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        const int v = FloorDiv((y - top) * 240, middleHeight);
        for (int x = 0; x < width; ++x) {
            const int u = FloorDiv((x - left) * 320, middleWidth);
            const Rgb c = SceneColour(u, v, frame, input);
            rgb[at++] = c.r;
            rgb[at++] = c.g;
            rgb[at++] = c.b;
        }
    }
    return rgb;
}

std::vector<std::uint8_t> ScaleMiddle(const std::vector<std::uint8_t>& rgb, int width, int height,
                                      int outWidth, int outHeight) {
    // The middle: as wide as the height allows at the output's aspect ratio,
    // or as high as the width allows.
    int middleWidth = width;
    // Tries the full width first. 640 x 480 to 320 x 180 keeps 640 x 360 from row 60; 1280 x 720
    // to 320 x 240 would need 960 rows, so the height is held at 720 and the width becomes 960.
    // The products are taken in long long so that they cannot overflow an int.
    int middleHeight = static_cast<int>(static_cast<long long>(width) * outHeight / outWidth);
    if (middleHeight > height) {
        middleHeight = height;
        middleWidth = static_cast<int>(static_cast<long long>(height) * outWidth / outHeight);
    }
    const int left = (width - middleWidth) / 2;
    const int top = (height - middleHeight) / 2;
    const double sx = static_cast<double>(middleWidth) / outWidth;
    const double sy = static_cast<double>(middleHeight) / outHeight;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outWidth) * outHeight * 3);
    for (int oy = 0; oy < outHeight; ++oy) {
        // An output pixel covers the source span from y0 to y1, which need not fall on whole
        // pixels. At a scale of 1.5, output row 1 covers 1.5 to 3: half of source row 1 and all of
        // row 2.
        const double y0 = oy * sy;
        const double y1 = y0 + sy;
        for (int ox = 0; ox < outWidth; ++ox) {
            const double x0 = ox * sx;
            const double x1 = x0 + sx;
            double sum[3] = {0, 0, 0};
            double area = 0;
            // The second bound matters when floating-point rounding puts y1 just past the last
            // row; without it the loop could read outside the middle part.
            for (int y = static_cast<int>(y0); y < y1 && y < middleHeight; ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(x0); x < x1 && x < middleWidth; ++x) {
                    const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
                    const std::size_t at =
                        3 * (static_cast<std::size_t>(top + y) * width + (left + x));
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += w * rgb[at + static_cast<std::size_t>(c)];
                    }
                    area += w;
                }
            }
            const std::size_t at = 3 * (static_cast<std::size_t>(oy) * outWidth + ox);
            for (int c = 0; c < 3; ++c) {
                // Dividing by the area actually summed, not by sx * sy, keeps the mean right when
                // a bound cut the span short.
                out[at + static_cast<std::size_t>(c)] = Round(sum[c] / area);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> ToBgr24(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> bgr(rgb.size());
    // The output must be a separate buffer of equal size; red and blue change places and green
    // stays.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    return bgr;
}

std::vector<std::uint8_t> ToYuyv(const std::vector<std::uint8_t>& rgb, int width, int height) {
    std::vector<std::uint8_t> yuyv(static_cast<std::size_t>(width) * height * 2);
    auto luma = [](double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
    std::size_t in = 0;
    std::size_t out = 0;
    // Each pass turns two pixels (6 bytes) into Y, U, Y, V (4 bytes). Pairs are taken straight
    // through the buffer, so the width must be even for a pair to stay within one row.
    for (int i = 0; i < width * height / 2; ++i, in += 6) {
        const double r = (rgb[in] + rgb[in + 3]) / 2.0;
        const double g = (rgb[in + 1] + rgb[in + 4]) / 2.0;
        const double b = (rgb[in + 2] + rgb[in + 5]) / 2.0;
        const double y = luma(r, g, b);
        yuyv[out++] = Round(luma(rgb[in], rgb[in + 1], rgb[in + 2]));
        // Chroma is the distance from luma, scaled to fit around 128. A pure red pair has y =
        // 76.245 and gives the bytes 76, 85, 76, 255.
        yuyv[out++] = Round(128 + (b - y) * 0.564);
        yuyv[out++] = Round(luma(rgb[in + 3], rgb[in + 4], rgb[in + 5]));
        yuyv[out++] = Round(128 + (r - y) * 0.713);
    }
    return yuyv;
}

std::vector<std::uint8_t> ToJpeg(const std::vector<std::uint8_t>& rgb, int width, int height) {
    tjhandle handle = tjInitCompress();
    if (!handle) {
        return {};
    }
    // A null buffer makes TurboJPEG allocate one itself, so it has to be released with tjFree,
    // after the bytes are copied out. The pitch of 0 means rows without padding.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> jpeg;
    if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &data, &size, TJSAMP_422, 90,
                    0) == 0) {
        jpeg.assign(data, data + size);
    }
    tjFree(data);
    tjDestroy(handle);
    return jpeg;
}

std::vector<std::uint8_t> FromJpeg(const std::vector<std::uint8_t>& jpeg, int width, int height) {
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        return {};
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // tjDecompress2 takes a non-const source in older releases.
    std::vector<std::uint8_t> source = jpeg;
    if (tjDecompress2(handle, source.data(), source.size(), rgb.data(), width, 0, height, TJPF_RGB,
                      0) != 0) {
        // A failed decode may have filled part of the buffer; clearing it lets callers tell
        // failure by emptiness.
        rgb.clear();
    }
    tjDestroy(handle);
    return rgb;
}

}  // namespace fakecam
