/*
 * Translates between the VideoCapability and VideoFormat records of the source pins and the media
 * types of the filter graph. MakeVideoType and ReadVideoType are the two directions of one
 * mapping, and ImageBytes supplies the byte counts for types, stream caps and buffers.
 * VideoCapability::Allows asks whether a size lies on a capability's grid, while CoveringSizes
 * looks for grid sizes that can contain a requested one. The functions keep no state between
 * calls.
 */
#include "platform/media/internal/SourceFormats.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/media/PixelConvert.h"

namespace media {

namespace {

// Packs the first character into the lowest byte, so Y, U, Y, 2 gives 0x32595559. Going through
// unsigned char keeps a negative char from spreading its sign bits over the others.
constexpr DWORD FourCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<unsigned char>(a)) |
           (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}

bool IsYuv422(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YUYV;
}

bool InRange(LONG value, LONG min, LONG max, LONG step) {
    if (value < min || value > max) {
        return false;
    }
    // A step of zero or less marks a fixed size, where only min matches, and must not reach the
    // modulo. With min 160 and step 16, 176 passes and 170 does not.
    return step <= 0 ? value == min : (value - min) % step == 0;
}

// The smallest value of min, min + step, ... up to max that is at least
// value.
std::optional<LONG> SmallestAtLeast(LONG value, LONG min, LONG max, LONG step) {
    if (value <= min) {
        return min;
    }
    if (step <= 0 || value > max) {
        return std::nullopt;
    }
    // Rounds up to a whole step in 64 bits, as the sum could overflow a 32-bit LONG. For 700 with
    // min 160 and step 16: (540 + 15) / 16 = 34 steps, giving 704. A result past max means no size
    // fits.
    const long long steps = (static_cast<long long>(value) - min + step - 1) / step;
    const long long found = min + steps * step;
    if (found > max) {
        return std::nullopt;
    }
    return static_cast<LONG>(found);
}

}  // namespace

std::vector<VideoSize> CoveringSizes(const std::vector<VideoCapability>& caps, const GUID& subtype,
                                     LONG width, LONG height) {
    std::vector<VideoSize> sizes;
    for (const VideoCapability& cap : caps) {
        if (!(cap.subtype == subtype)) {
            continue;
        }
        // Width and height are rounded up separately, and the capability counts only if both
        // succeed. Capabilities that yield the same size add it once.
        const auto w = SmallestAtLeast(width, cap.minWidth, cap.maxWidth, cap.stepWidth);
        const auto h = SmallestAtLeast(height, cap.minHeight, cap.maxHeight, cap.stepHeight);
        if (w && h && std::find(sizes.begin(), sizes.end(), VideoSize{*w, *h}) == sizes.end()) {
            sizes.push_back(VideoSize{*w, *h});
        }
    }
    // Smallest area first, so a caller that tries the sizes in order, as CV4l2CapturePin does,
    // settles on the smallest workable one. Equal areas go narrower first: 320x480 before 480x320.
    std::sort(sizes.begin(), sizes.end(), [](const VideoSize& a, const VideoSize& b) {
        const long long areaA = static_cast<long long>(a.width) * a.height;
        const long long areaB = static_cast<long long>(b.width) * b.height;
        return areaA != areaB ? areaA < areaB : a.width < b.width;
    });
    return sizes;
}

bool VideoCapability::Allows(const GUID& type, LONG width, LONG height) const {
    return type == subtype && InRange(width, minWidth, maxWidth, stepWidth) &&
           InRange(height, minHeight, maxHeight, stepHeight);
}

// Row padding is counted: 5x2 takes 2 x 16 = 32 bytes as RGB24 and 2 x 12 = 24 as YUY2. Zero means
// an empty size or a subtype not handled here.
long ImageBytes(const GUID& subtype, LONG width, LONG height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (subtype == MEDIASUBTYPE_RGB24) {
        return static_cast<long>(Rgb24ImageSize(w, h));
    }
    if (IsYuv422(subtype)) {
        return static_cast<long>(Yuy2Stride(w) * h);
    }
    return 0;
}

CMediaType MakeVideoType(const VideoFormat& format) {
    CMediaType mt;
    mt.SetType(MEDIATYPE_Video);
    mt.SetSubtype(format.subtype);
    mt.SetFormatType(FORMAT_VideoInfo);
    const long bytes = ImageBytes(format.subtype, format.width, format.height);
    mt.SetSampleSize(static_cast<ULONG>(bytes));
    mt.SetTemporalCompression(false);
    // On a failed allocation the type comes back without a format block, so callers must test
    // pbFormat.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) {
        return mt;
    }
    vih->rcSource = win::RECT{0, 0, format.width, format.height};
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = format.avgTimePerFrame;
    win::BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(win::BITMAPINFOHEADER);
    bmi.biWidth = format.width;
    bmi.biHeight = format.height;
    bmi.biPlanes = 1;
    if (IsYuv422(format.subtype)) {
        bmi.biBitCount = 16;
        bmi.biCompression = format.subtype == MEDIASUBTYPE_YUY2 ? FourCC('Y', 'U', 'Y', '2')
                                                                : FourCC('Y', 'U', 'Y', 'V');
    } else {
        bmi.biBitCount = 24;
        bmi.biCompression = win::BI_RGB;
    }
    bmi.biSizeImage = static_cast<DWORD>(bytes);
    // Guards the division. 640x480 RGB24 with a frame time of 333333 gives 921600 x 8 x 10000000 /
    // 333333 = 221184221 bits per second.
    if (format.avgTimePerFrame > 0) {
        vih->dwBitRate =
            static_cast<DWORD>(static_cast<long long>(bytes) * 8 * UNITS / format.avgTimePerFrame);
    }
    return mt;
}

bool ReadVideoType(const AM_MEDIA_TYPE& mt, VideoFormat* format) {
    if (!(mt.majortype == MEDIATYPE_Video) || !(mt.formattype == FORMAT_VideoInfo)) {
        return false;
    }
    const VIDEOINFOHEADER* vih = VideoInfoOf(mt);
    // A negative biHeight, meaning top-down rows, is accepted and its sign dropped below.
    // INT32_MIN is refused because its absolute value does not fit. The output is written only on
    // success.
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0 ||
        vih->bmiHeader.biHeight == INT32_MIN) {
        return false;
    }
    format->subtype = mt.subtype;
    format->width = vih->bmiHeader.biWidth;
    format->height = std::abs(vih->bmiHeader.biHeight);
    format->avgTimePerFrame = vih->AvgTimePerFrame;
    return true;
}

VIDEO_STREAM_CONFIG_CAPS MakeStreamCaps(const VideoCapability& cap,
                                        REFERENCE_TIME avgTimePerFrame) {
    VIDEO_STREAM_CONFIG_CAPS scc{};
    scc.guid = FORMAT_VideoInfo;
    scc.InputSize = win::SIZE{cap.maxWidth, cap.maxHeight};
    scc.MinCroppingSize = win::SIZE{cap.minWidth, cap.minHeight};
    scc.MaxCroppingSize = win::SIZE{cap.maxWidth, cap.maxHeight};
    scc.CropGranularityX = static_cast<int>(cap.stepWidth);
    scc.CropGranularityY = static_cast<int>(cap.stepHeight);
    scc.MinOutputSize = scc.MinCroppingSize;
    scc.MaxOutputSize = scc.MaxCroppingSize;
    scc.OutputGranularityX = static_cast<int>(cap.stepWidth);
    scc.OutputGranularityY = static_cast<int>(cap.stepHeight);
    // Equal bounds: the one interval passed in is the only one offered.
    scc.MinFrameInterval = avgTimePerFrame;
    scc.MaxFrameInterval = avgTimePerFrame;
    const long minBytes = ImageBytes(cap.subtype, cap.minWidth, cap.minHeight);
    const long maxBytes = ImageBytes(cap.subtype, cap.maxWidth, cap.maxHeight);
    if (avgTimePerFrame > 0) {
        scc.MinBitsPerSecond =
            static_cast<LONG>(static_cast<long long>(minBytes) * 8 * UNITS / avgTimePerFrame);
        scc.MaxBitsPerSecond =
            static_cast<LONG>(static_cast<long long>(maxBytes) * 8 * UNITS / avgTimePerFrame);
    }
    return scc;
}

}  // namespace media
