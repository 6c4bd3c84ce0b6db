// The numbered pattern's band (platform/media/NumberBand.h) read back from
// the picture the relay sends: exact, and after the gateway's JPEG at its
// quality and at a much lower one; pictures that carry no number read as
// none. The ramp outside the band stays the exact ramp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output/FramePacker.h"
#include "platform/media/NumberBand.h"
#include "platform/media/Pattern.h"
#include "tests/gateway/GatewayRig.h"
#include "tools/gateway/lib/Encoders.h"

namespace gatewaytest {
namespace {

constexpr std::size_t kRowBytes = 3 * viewer::kPictureWidth;

// Camera frame n of the numbered pattern as the relay sends it (RGB, top row first).
std::vector<std::uint8_t> SentPicture(std::uint64_t frame) {
    std::vector<std::uint8_t> camera(media::Rgb24ImageSize(320, 240));
    media::DrawPatternRgb24(media::Pattern::Numbered, 320, 240, frame, camera.data());
    std::vector<std::uint8_t> datagram(viewer::kFrameBytes, 0);
    velunor::PackFramePlain(camera.data(), datagram.data(), nullptr);
    datagram.resize(viewer::kPictureBytes);
    return datagram;
}

std::vector<std::uint8_t> ThroughJpeg(const std::vector<std::uint8_t>& picture, int quality) {
    gateway::JpegEncoder encoder(quality);
    std::vector<std::uint8_t> jpeg;
    EXPECT_TRUE(encoder.Encode(gateway::PictureBytes(picture.data(), viewer::kPictureBytes), jpeg));
    int width = 0;
    int height = 0;
    return DecodeJpeg(jpeg, width, height);
}

constexpr std::uint64_t kFrames[] = {0, 1, 2, 0x1555, 0x2AAA, 8191, 16383, 16384, 16385, 123457};

TEST(NumberBand, ReadsTheFrameNumberExactlyAndThroughJpeg) {
    for (const std::uint64_t frame : kFrames) {
        SCOPED_TRACE(frame);
        const auto want = static_cast<std::uint32_t>(frame % media::kBandModulus);
        const std::vector<std::uint8_t> picture = SentPicture(frame);
        EXPECT_EQ(media::ReadNumberBand(picture.data(), kRowBytes), want);
        // The gateway's quality, and one far below it (blurred block edges).
        for (const int quality : {90, 25}) {
            SCOPED_TRACE(quality);
            const std::vector<std::uint8_t> decoded = ThroughJpeg(picture, quality);
            ASSERT_EQ(decoded.size(), viewer::kPictureBytes);
            EXPECT_EQ(media::ReadNumberBand(decoded.data(), kRowBytes), want);
        }
    }
}

TEST(NumberBand, BelowTheBandThePictureIsTheExactRamp) {
    std::vector<std::uint8_t> numbered = SentPicture(77);
    std::vector<std::uint8_t> ramp(media::Rgb24ImageSize(320, 240));
    media::DrawPatternRgb24(media::Pattern::Ramp, 320, 240, 77, ramp.data());
    std::vector<std::uint8_t> sentRamp(viewer::kFrameBytes, 0);
    velunor::PackFramePlain(ramp.data(), sentRamp.data(), nullptr);
    const std::size_t bandBytes = media::kBandHeight * kRowBytes;
    EXPECT_EQ(std::memcmp(numbered.data() + bandBytes, sentRamp.data() + bandBytes,
                          viewer::kPictureBytes - bandBytes),
              0);
    // The pixel-by-pixel form (the YUY2 camera's) draws the same band.
    EXPECT_EQ(media::PatternPixel(media::Pattern::Numbered, 320, 240, 77, 40, 10).r,
              numbered[3 * 4 + 5 * kRowBytes]);
}

TEST(NumberBand, PicturesWithoutANumberReadAsNone) {
    std::vector<std::uint8_t> black(viewer::kPictureBytes, 0);
    std::vector<std::uint8_t> white(viewer::kPictureBytes, 255);
    std::vector<std::uint8_t> ramp(viewer::kPictureBytes);
    std::vector<std::uint8_t> camera(media::Rgb24ImageSize(320, 240));
    media::DrawPatternRgb24(media::Pattern::Ramp, 320, 240, 5, camera.data());
    std::vector<std::uint8_t> datagram(viewer::kFrameBytes, 0);
    velunor::PackFramePlain(camera.data(), datagram.data(), nullptr);
    std::memcpy(ramp.data(), datagram.data(), viewer::kPictureBytes);
    // One block flipped: the parity no longer matches.
    std::vector<std::uint8_t> flipped = SentPicture(1000);
    for (int y = 0; y < media::kBandHeight; ++y) {
        for (int x = 0; x < media::kBandBlockWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                std::uint8_t& byte =
                    flipped[y * kRowBytes + 3 * (3 * media::kBandBlockWidth + x) + c];
                byte = static_cast<std::uint8_t>(255 - byte);
            }
        }
    }
    // Two pictures blended (a decoder's half-way frame): grey blocks.
    const std::vector<std::uint8_t> a = SentPicture(0x1555);
    const std::vector<std::uint8_t> b = SentPicture(0x2AAA);
    std::vector<std::uint8_t> blend(viewer::kPictureBytes);
    for (std::size_t i = 0; i < blend.size(); ++i) {
        blend[i] = static_cast<std::uint8_t>((a[i] + b[i]) / 2);
    }
    for (const auto* picture : {&black, &white, &ramp, &flipped, &blend}) {
        EXPECT_FALSE(media::ReadNumberBand(picture->data(), kRowBytes).has_value());
    }
}

TEST(NumberBand, ReadsFourBytePixels) {
    const std::vector<std::uint8_t> picture = SentPicture(4321);
    std::vector<std::uint8_t> rgba(viewer::kPictureWidth * viewer::kPictureHeight * 4, 9);
    for (std::size_t i = 0; i < viewer::kPictureBytes / 3; ++i) {
        std::memcpy(&rgba[4 * i], &picture[3 * i], 3);
    }
    EXPECT_EQ(media::ReadNumberBand(rgba.data(), 4 * viewer::kPictureWidth, 4), 4321U);
}

}  // namespace
}  // namespace gatewaytest
