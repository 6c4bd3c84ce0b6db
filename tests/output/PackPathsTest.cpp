// Every way of the packer (plain, SSSE3, AVX2) against the reference built
// from the picture coordinates and against each other, on random frames,
// with guard bytes around both destinations.

#include <gtest/gtest.h>

#include <vector>

#include "TickRig.h"

namespace {

using outtest::Reference;
using velunor::PackPath;

struct PathCase {
    PackPath path;
    const char* name;
};

class PackPaths : public ::testing::TestWithParam<PathCase> {};

// Packs into the middle of marked buffers, so that a stray write on either side shows as a changed
// mark.
TEST_P(PackPaths, MatchTheReferenceAndTouchNothingElse) {
    outtest::TickRig rig;
    constexpr int kGuard = 64;
    constexpr std::uint8_t kMark = 0xC3;
    for (std::uint32_t seed : {31u, 32u, 33u}) {
        rig.FillRandom(seed);
        // The layout is 64 guard bytes, the destination, then 64 more, hence the offset kGuard in
        // the calls and checks below.
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES + 2 * kGuard, kMark);
        std::vector<std::uint8_t> preview(outtest::kPreviewBytes + 2 * kGuard, kMark);
        // A false result means that the processor lacks this way. The skip returns from the test
        // on the first seed, before anything is compared.
        if (!velunor::PackFrameWith(GetParam().path, rig.frame.data(), datagram.data() + kGuard,
                                    preview.data() + kGuard)) {
            GTEST_SKIP() << GetParam().name << " is not on this processor";
        }
        const Reference ref(rig.frame);
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(datagram[i], kMark) << "before the datagram, " << i;
            ASSERT_EQ(preview[i], kMark) << "before the preview, " << i;
            ASSERT_EQ(preview[kGuard + outtest::kPreviewBytes + i], kMark) << "after the preview";
        }
        for (int i = 0; i < velunor::PACKED_BYTES; ++i) {
            ASSERT_EQ(datagram[kGuard + i], ref.datagram[i]) << "datagram byte " << i;
        }
        // Covers both the part of the datagram behind the packed picture, which the packer must
        // leave alone, and the guard after it.
        for (int i = velunor::PACKED_BYTES; i < velunor::FRAME_BYTES + kGuard; ++i) {
            ASSERT_EQ(datagram[kGuard + i], kMark) << "past the picture, byte " << i;
        }
        for (int i = 0; i < outtest::kPreviewBytes; ++i) {
            ASSERT_EQ(preview[kGuard + i], ref.preview[i]) << "preview byte " << i;
        }
    }
}

// The names become the suffixes of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryWay, PackPaths,
                         ::testing::Values(PathCase{PackPath::Plain, "plain"},
                                           PathCase{PackPath::Ssse3, "SSSE3"},
                                           PathCase{PackPath::Avx2, "AVX2"}),
                         [](const auto& c) { return std::string(c.param.name); });

// Compares each way with PackFrame's output rather than with the reference, and passes over the
// ways this processor lacks.
TEST(PackPaths, TheWaysAgreeAndPackFrameTakesTheBest) {
    outtest::TickRig rig;
    rig.FillRandom(34);
    // These buffers and the ones in the loop start at zero, so the bytes that no way writes
    // compare equal too.
    std::vector<std::uint8_t> bestDatagram(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> bestPreview(outtest::kPreviewBytes, 0);
    velunor::PackFrame(rig.frame.data(), bestDatagram.data(), bestPreview.data());
    for (PackPath path : {PackPath::Plain, PackPath::Ssse3, PackPath::Avx2}) {
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
        std::vector<std::uint8_t> preview(outtest::kPreviewBytes, 0);
        if (velunor::PackFrameWith(path, rig.frame.data(), datagram.data(), preview.data())) {
            EXPECT_EQ(datagram, bestDatagram) << static_cast<int>(path);
            EXPECT_EQ(preview, bestPreview) << static_cast<int>(path);
        }
    }
    // The best way is one this processor has.
    std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> preview(outtest::kPreviewBytes, 0);
    EXPECT_TRUE(velunor::PackFrameWith(velunor::BestPackPath(), rig.frame.data(), datagram.data(),
                                       preview.data()));
    // This way must refuse a null preview whether or not the processor has AVX2, so the
    // expectation holds on every machine.
    EXPECT_FALSE(
        velunor::PackFrameWith(PackPath::Avx2, rig.frame.data(), datagram.data(), nullptr));
}

}  // namespace
