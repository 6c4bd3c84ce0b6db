// Every way of the packer (plain, SSSE3, AVX2, NEON) against the reference
// built from the picture coordinates and against each other, on random
// frames, with guard bytes around both destinations; and the choice of the
// way, for this processor and for processors without a vector way. Needs
// the packer alone (no window, socket or event engine).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "output/FramePacker.h"
#include "tests/output/PackReference.h"

namespace {

using outtest::Reference;
using velunor::PackPath;
using velunor::PackWays;

struct PathCase {
    PackPath path;
    const char* name;
};

constexpr PathCase kEveryWay[] = {{PackPath::Plain, "plain"},
                                  {PackPath::Ssse3, "SSSE3"},
                                  {PackPath::Avx2, "AVX2"},
                                  {PackPath::Neon, "NEON"}};

struct GuardCase {
    PathCase way;
    bool preview;  // false: datagram only (the headless relay has no preview)
};

// How a case is named in the test's listing (not its bytes, which hold a pointer).
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.way.name << (c.preview ? " with the preview" : " without a preview");
}

std::vector<GuardCase> EveryWayWithAndWithoutPreview() {
    std::vector<GuardCase> cases;
    for (const PathCase& way : kEveryWay) {
        cases.push_back({way, true});
        cases.push_back({way, false});
    }
    return cases;
}

class PackPaths : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PackPaths, MatchTheReferenceAndTouchNothingElse) {
    constexpr int kGuard = 64;
    constexpr std::uint8_t kMark = 0xC3;
    const GuardCase& c = GetParam();
    for (std::uint32_t seed : {31u, 32u, 33u}) {
        const std::vector<std::uint8_t> frame = outtest::RandomFrame(seed);
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES + 2 * kGuard, kMark);
        std::vector<std::uint8_t> preview(outtest::kPreviewBytes + 2 * kGuard, kMark);
        if (!velunor::PackFrameWith(c.way.path, frame.data(), datagram.data() + kGuard,
                                    c.preview ? preview.data() + kGuard : nullptr)) {
            GTEST_SKIP() << c.way.name << " is not on this processor";
        }
        const Reference ref(frame);
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(datagram[i], kMark) << "before the datagram, " << i;
        }
        for (int i = 0; i < velunor::PACKED_BYTES; ++i) {
            ASSERT_EQ(datagram[kGuard + i], ref.datagram[i]) << "datagram byte " << i;
        }
        for (int i = velunor::PACKED_BYTES; i < velunor::FRAME_BYTES + kGuard; ++i) {
            ASSERT_EQ(datagram[kGuard + i], kMark) << "past the picture, byte " << i;
        }
        for (int i = 0; i < outtest::kPreviewBytes + 2 * kGuard; ++i) {
            const bool inside = c.preview && i >= kGuard && i < kGuard + outtest::kPreviewBytes;
            ASSERT_EQ(preview[i], inside ? ref.preview[i - kGuard] : kMark) << "preview area " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, PackPaths, ::testing::ValuesIn(EveryWayWithAndWithoutPreview()),
                         [](const auto& c) {
                             return std::string(c.param.way.name) +
                                    (c.param.preview ? "" : "_DatagramOnly");
                         });

TEST(PackPaths, TheWaysAgreeAndPackFrameTakesTheBest) {
    const std::vector<std::uint8_t> frame = outtest::RandomFrame(34);
    std::vector<std::uint8_t> bestDatagram(velunor::FRAME_BYTES, 0);
    std::vector<std::uint8_t> bestPreview(outtest::kPreviewBytes, 0);
    velunor::PackFrame(frame.data(), bestDatagram.data(), bestPreview.data());
    for (const PathCase& way : kEveryWay) {
        std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
        std::vector<std::uint8_t> preview(outtest::kPreviewBytes, 0);
        if (velunor::PackFrameWith(way.path, frame.data(), datagram.data(), preview.data())) {
            EXPECT_EQ(datagram, bestDatagram) << way.name;
            EXPECT_EQ(preview, bestPreview) << way.name;
        }
    }
    // Without a preview, PackFrame's datagram is the same.
    std::vector<std::uint8_t> datagram(velunor::FRAME_BYTES, 0);
    velunor::PackFrame(frame.data(), datagram.data(), nullptr);
    EXPECT_EQ(datagram, bestDatagram);
    // The best way is one this processor has, with a preview and without.
    std::vector<std::uint8_t> preview(outtest::kPreviewBytes, 0);
    EXPECT_TRUE(velunor::PackFrameWith(velunor::BestPackPath(), frame.data(), datagram.data(),
                                       preview.data()));
    EXPECT_TRUE(
        velunor::PackFrameWith(velunor::BestPackPath(), frame.data(), datagram.data(), nullptr));
}

// The choice from what a processor has: the widest way, and the plain one
// for a processor with none of the vector ways.
TEST(PackPaths, TheWidestWayIsChosenAndPlainWithoutAny) {
    const struct {
        PackWays ways;
        PackPath chosen;
    } cases[] = {
        {PackWays{}, PackPath::Plain},
        {PackWays{.ssse3 = true}, PackPath::Ssse3},
        {PackWays{.avx2 = true}, PackPath::Avx2},
        {PackWays{.ssse3 = true, .avx2 = true}, PackPath::Avx2},
        {PackWays{.neon = true}, PackPath::Neon},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velunor::ChoosePackPath(c.ways), c.chosen)
            << c.ways.ssse3 << c.ways.avx2 << c.ways.neon;
    }
}

// This processor's ways and choice: x86 asks the processor (AVX2 before
// SSSE3), arm64 always takes NEON, any other processor the plain way.
TEST(PackPaths, ThisProcessorTakesItsWidestWay) {
    const PackWays ways = velunor::ProcessorPackWays();
    EXPECT_EQ(velunor::BestPackPath(), velunor::ChoosePackPath(ways));
#if defined(__x86_64__)
    EXPECT_FALSE(ways.neon);
    EXPECT_EQ(ways.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(ways.ssse3, __builtin_cpu_supports("ssse3") != 0);
#elif defined(__aarch64__)
    EXPECT_TRUE(ways.neon);
    EXPECT_FALSE(ways.ssse3 || ways.avx2);
    EXPECT_EQ(velunor::BestPackPath(), PackPath::Neon);
#else
    EXPECT_EQ(velunor::BestPackPath(), PackPath::Plain);
#endif
}

}  // namespace
