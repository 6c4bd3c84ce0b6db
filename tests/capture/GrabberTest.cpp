/*
 * Feeds a grabber renderer by hand, with no filter graph around it, and reads the results straight
 * from the frame store it writes to. A media type goes in first: CheckMediaType settles the pixel
 * code, and SetMediaType works out the geometry and replaces the buffer. Samples then go to
 * DoRenderSample, which copies their rows into that buffer without padding or leaves it as it was.
 * The store's lock, sizes, picture number and picture time are the state shared between the
 * renderer and its reader, so the tests compare them before and after each step.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <climits>
#include <cstring>
#include <vector>

#include "capture/GrabberRenderer.h"
#include "platform/com/Runtime.h"
#include "platform/media/MediaSample.h"
#include "tests/media/kit/TestFilters.h"

namespace {

using namespace velunor;
using com::HRESULT;
using media::CMediaType;
using testkit::VideoType;

// The members' order matters: they are destroyed in reverse, so ref lets go of the renderer while
// the store it was given a pointer to still exists.
class Grabber : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts as a failure, so the check below passes only if the constructor itself writes
        // S_OK.
        HRESULT hr = com::E_FAIL;
        renderer = new CGrabberRenderer(&store, nullptr, &hr);
        // The reference is taken before the check, so the renderer is released even when the
        // assertion ends SetUp early. The plain pointer beside it owns nothing and serves for
        // calls to the class's own methods.
        ref = static_cast<media::IBaseFilter*>(renderer);
        ASSERT_EQ(hr, com::S_OK);
    }

    // A sample over bytes the test owns.
    static com::Ref<media::IMediaSample> Sample(std::vector<std::uint8_t>& bytes) {
        // Callers pass Sample(bytes).Get() directly: the temporary reference lives to the end of
        // the full expression, so the sample outlasts the DoRenderSample call.
        return com::Ref<media::IMediaSample>(
            new media::CMediaSample(nullptr, bytes.data(), static_cast<long>(bytes.size())));
    }

    // Goes straight to SetMediaType without the CheckMediaType call that a connection makes first.
    // A failed assertion in here returns from this helper only, and the calling test carries on.
    void Geometry(std::int32_t width, std::int32_t height) {
        const CMediaType mt = VideoType(media::MEDIASUBTYPE_RGB24, width, height);
        ASSERT_EQ(renderer->SetMediaType(&mt), com::S_OK);
    }

    FrameStore store;
    CGrabberRenderer* renderer = nullptr;
    com::Ref<media::IBaseFilter> ref;
};

TEST_F(Grabber, PublishesItsLockAtConstruction) {
    EXPECT_NE(store.m_pFrameLock, nullptr);
    EXPECT_EQ(store.m_pFrame, nullptr);
    EXPECT_EQ(renderer->PixelFormat(), 0);
}

TEST_F(Grabber, MediaTypeChecks) {
    struct Case {
        const char* what;
        com::GUID major;
        com::GUID subtype;
        com::GUID format;
        HRESULT expected;
        std::int32_t codeAfter;  // starting from the YUY2 code
    };
    // Only the major type and subtype decide the answer; the format type may be anything, even
    // GUID_NULL. The YUYV subtype yields the YUY2 code, while the YUY2 subtype itself is refused.
    const Case cases[] = {
        {"RGB24", media::MEDIATYPE_Video, media::MEDIASUBTYPE_RGB24, media::FORMAT_VideoInfo,
         com::S_OK, PIXEL_FORMAT_RGB24},
        {"RGB24, other format type", media::MEDIATYPE_Video, media::MEDIASUBTYPE_RGB24,
         media::FORMAT_VideoInfo2, com::S_OK, PIXEL_FORMAT_RGB24},
        {"RGB24, no format type", media::MEDIATYPE_Video, media::MEDIASUBTYPE_RGB24, com::GUID_NULL,
         com::S_OK, PIXEL_FORMAT_RGB24},
        {"YUYV", media::MEDIATYPE_Video, media::MEDIASUBTYPE_YUYV, media::FORMAT_VideoInfo,
         com::S_OK, PIXEL_FORMAT_YUY2},
        {"YUY2 refused", media::MEDIATYPE_Video, media::MEDIASUBTYPE_YUY2, media::FORMAT_VideoInfo,
         com::DDERR_INVALIDPIXELFORMAT, PIXEL_FORMAT_YUY2},
        {"RGB565 refused", media::MEDIATYPE_Video, media::MEDIASUBTYPE_RGB565,
         media::FORMAT_VideoInfo, com::DDERR_INVALIDPIXELFORMAT, PIXEL_FORMAT_YUY2},
        {"not video", media::MEDIATYPE_Audio, media::MEDIASUBTYPE_RGB24, media::FORMAT_VideoInfo,
         com::DDERR_INVALIDPIXELFORMAT, PIXEL_FORMAT_YUY2},
    };
    for (const Case& c : cases) {
        // Puts the code back to YUY2 before each row. A refused type can then be seen to leave the
        // code alone, and no row depends on the one before it.
        CMediaType yuyv = VideoType(media::MEDIASUBTYPE_YUYV, 320, 240, 16);
        ASSERT_EQ(renderer->CheckMediaType(&yuyv), com::S_OK);
        CMediaType mt;
        mt.SetType(c.major);
        mt.SetSubtype(c.subtype);
        mt.SetFormatType(c.format);
        EXPECT_EQ(renderer->CheckMediaType(&mt), c.expected) << c.what;
        EXPECT_EQ(renderer->PixelFormat(), c.codeAfter) << c.what;
    }
}

TEST_F(Grabber, AQueryAloneChangesTheCode) {
    const CMediaType yuyv = VideoType(media::MEDIASUBTYPE_YUYV, 320, 240, 16);
    // Asking the pin is enough to move the code from 0 to YUY2, so the code can run ahead of the
    // type that was last set.
    EXPECT_EQ(renderer->InputPin()->QueryAccept(&yuyv), com::S_OK);
    EXPECT_EQ(renderer->PixelFormat(), PIXEL_FORMAT_YUY2);
    EXPECT_EQ(store.m_pFrame, nullptr);  // nothing was set
}

TEST_F(Grabber, GeometryFromTheFormatBlock) {
    struct Case {
        std::int32_t biWidth;
        std::int32_t biHeight;
        std::int32_t width;
        std::int32_t height;
        std::int32_t stride;
    };
    // The stride is three bytes a pixel rounded up to a multiple of four: 321 * 3 = 963 becomes
    // 964, and 1 * 3 = 3 becomes 4. In the unusable rows, INT_MIN has no positive counterpart in
    // 32 bits, and three times INT_MAX does not fit in them.
    const Case cases[] = {
        {320, 240, 320, 240, 960},
        {321, 240, 321, 240, 964},
        {320, -240, 320, 240, 960},  // top-down: the height is positive
        {1, 1, 1, 1, 4},
        // No usable geometry: no pixels.
        {0, 240, 0, 0, 0},
        {-320, 240, 0, 0, 0},
        {320, 0, 0, 0, 0},
        {320, INT_MIN, 0, 0, 0},
        {INT_MAX, 1, 0, 0, 0},
        {INT_MIN, 240, 0, 0, 0},
        {65536, 65536, 0, 0, 0},  // 12 GiB
    };
    // The rows share one renderer, so the first unusable one, 0 x 240, also shows that the 1 x 1
    // buffer before it is given up.
    for (const Case& c : cases) {
        Geometry(c.biWidth, c.biHeight);
        const std::string what = std::to_string(c.biWidth) + " x " + std::to_string(c.biHeight);
        media::CAutoLock lock(store.m_pFrameLock);
        EXPECT_EQ(store.m_nFrameWidth, c.width) << what;
        EXPECT_EQ(store.m_nFrameHeight, c.height) << what;
        EXPECT_EQ(store.m_nFrameStride, c.stride) << what;
        // A buffer exists exactly when the width is not zero. This must be an assertion that stops
        // the test, because the loop below reads through the pointer.
        ASSERT_EQ(store.m_pFrame != nullptr, c.width != 0) << what;
        // The cast comes first so that the product is worked out in size_t. The store keeps no
        // padding: 321 x 240 takes 963 * 240 = 231120 bytes, not 964 * 240.
        const std::size_t bytes = static_cast<std::size_t>(c.width) * c.height * 3;
        // Looks at a spread of bytes instead of each one. As 997 is not a multiple of 3, the
        // probes move through all three colour bytes; 320 x 240 gets 232 of them.
        for (std::size_t i = 0; i < bytes; i += 997) {
            ASSERT_EQ(store.m_pFrame[i], 0) << what;
        }
    }
}

TEST_F(Grabber, FormatBlocksTooSmallOrOfTheSecondKind) {
    CMediaType small = VideoType(media::MEDIASUBTYPE_RGB24, 320, 240);
    // The declared size decides, not the memory behind it: one byte less than the header means no
    // geometry, yet the call still succeeds.
    small.cbFormat = sizeof(media::VIDEOINFOHEADER) - 1;  // the block is really larger
    ASSERT_EQ(renderer->SetMediaType(&small), com::S_OK);
    // Restored straight after the call, so the type describes its block correctly again by the
    // time it is destroyed.
    small.cbFormat = sizeof(media::VIDEOINFOHEADER);
    EXPECT_EQ(store.m_pFrame, nullptr);
    EXPECT_EQ(store.m_nFrameWidth, 0);

    // A VIDEOINFOHEADER2 keeps its bitmap header at byte 72.
    std::vector<std::uint8_t> block(112, 0);
    // Only the width and height are filled in. The other fields stay zero, and the geometry is
    // still accepted.
    win::BITMAPINFOHEADER bmi{};
    bmi.biWidth = 160;
    bmi.biHeight = 120;
    std::memcpy(block.data() + 72, &bmi, sizeof bmi);
    CMediaType second;
    second.SetType(media::MEDIATYPE_Video);
    second.SetSubtype(media::MEDIASUBTYPE_RGB24);
    second.SetFormatType(media::FORMAT_VideoInfo2);
    second.SetFormat(block.data(), block.size());
    ASSERT_EQ(renderer->SetMediaType(&second), com::S_OK);
    EXPECT_EQ(store.m_nFrameWidth, 160);
    EXPECT_EQ(store.m_nFrameHeight, 120);
    // The bitmap header takes 40 bytes, so the block needs 72 + 40 = 112. With 111 the last byte
    // is missing, and the 160 x 120 buffer is dropped without an error.
    second.SetFormat(block.data(), 111);
    ASSERT_EQ(renderer->SetMediaType(&second), com::S_OK);
    EXPECT_EQ(store.m_pFrame, nullptr);
}

TEST_F(Grabber, ASecondTypeReplacesTheStore) {
    Geometry(4, 2);
    std::vector<std::uint8_t> bytes(2 * 12, 0xAB);
    ASSERT_EQ(renderer->DoRenderSample(Sample(bytes).Get()), com::S_OK);
    ASSERT_EQ(store.m_pFrame[0], 0xAB);
    Geometry(8, 3);
    EXPECT_EQ(store.m_nFrameWidth, 8);
    EXPECT_EQ(store.m_nFrameHeight, 3);
    // The new buffer holds 72 bytes against the old 24, and none of the 0xAB bytes may show up in
    // it.
    for (int i = 0; i < 8 * 3 * 3; ++i) {
        ASSERT_EQ(store.m_pFrame[i], 0) << i;
    }
}

TEST_F(Grabber, AFailedAllocationLeavesTheStoreEmpty) {
    Geometry(320, 240);
    ASSERT_NE(store.m_pFrame, nullptr);
    // Installed after a type has succeeded, so the failure happens while an older buffer is still
    // in place.
    renderer->SetBufferAllocator([](std::size_t) -> std::uint8_t* { return nullptr; });
    const CMediaType mt = VideoType(media::MEDIASUBTYPE_RGB24, 640, 480);
    // The failed allocation is not reported to the caller; the null frame pointer is its only sign
    // here.
    EXPECT_EQ(renderer->SetMediaType(&mt), com::S_OK);
    EXPECT_EQ(store.m_pFrame, nullptr);  // and the old buffer is freed
    // A full-length sample, so the missing buffer is the only reason not to copy. A short one
    // would give S_FALSE instead of S_OK.
    std::vector<std::uint8_t> bytes(640 * 480 * 3, 1);
    EXPECT_EQ(renderer->DoRenderSample(Sample(bytes).Get()), com::S_OK);
    EXPECT_EQ(store.m_pFrame, nullptr);
}

TEST_F(Grabber, CopiesEachRowWithoutItsPadding) {
    Geometry(321, 2);  // stride 964, rows of 963
    std::vector<std::uint8_t> bytes(964 * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The row number is added so that the rows differ. Were the padding copied too, the second
        // stored row would begin with byte 963, which is 85, instead of byte 964, which is 93.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 964);
    }
    ASSERT_EQ(renderer->DoRenderSample(Sample(bytes).Get()), com::S_OK);
    media::CAutoLock lock(store.m_pFrameLock);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(std::memcmp(store.m_pFrame + r * 963, bytes.data() + r * 964, 963), 0) << r;
    }
}

// Fails with a code of its own, so the test can tell that DoRenderSample hands the sample's error
// on unchanged.
class FailingSample final : public media::CMediaSample {
public:
    FailingSample() : CMediaSample(nullptr, nullptr, 0) {}
    HRESULT GetPointer(media::BYTE**) override { return com::E_UNEXPECTED; }
};

TEST_F(Grabber, SamplesThatAreNotCopied) {
    Geometry(4, 2);  // 12-byte rows, stride 12
    std::vector<std::uint8_t> frame(24, 5);
    // Fills the store with fives as a witness for the refusals that follow.
    ASSERT_EQ(renderer->DoRenderSample(Sample(frame).Get()), com::S_OK);

    // The first row of 12 bytes is complete here, but the sample is refused as a whole. Its nines
    // would show if even that row had been copied.
    std::vector<std::uint8_t> shortBytes(23, 9);  // one byte short of the last row
    com::Ref<media::IMediaSample> failing(new FailingSample());
    EXPECT_EQ(renderer->DoRenderSample(nullptr), com::E_POINTER);
    EXPECT_EQ(renderer->DoRenderSample(failing.Get()), com::E_UNEXPECTED);
    EXPECT_EQ(renderer->DoRenderSample(Sample(shortBytes).Get()), com::S_FALSE);
    auto claimsMore = Sample(frame);
    claimsMore->SetActualDataLength(20);  // the buffer is whole but its data is not
    EXPECT_EQ(renderer->DoRenderSample(claimsMore.Get()), com::S_FALSE);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(store.m_pFrame[i], 5) << i;
    }
}

TEST_F(Grabber, NothingIsCopiedWithoutABufferOrOnAYuyvConnection) {
    std::vector<std::uint8_t> frame(24, 5);
    EXPECT_EQ(renderer->DoRenderSample(Sample(frame).Get()), com::S_OK);  // no type set yet
    const CMediaType yuyv = VideoType(media::MEDIASUBTYPE_YUYV, 4, 2, 16);
    // The check has to come before the set: it turns the code to YUY2, and that keeps the later
    // sample from being copied. The set still makes a zeroed buffer of three bytes a pixel, 24 in
    // all.
    ASSERT_EQ(renderer->CheckMediaType(&yuyv), com::S_OK);
    ASSERT_EQ(renderer->SetMediaType(&yuyv), com::S_OK);
    EXPECT_EQ(renderer->DoRenderSample(Sample(frame).Get()), com::S_OK);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(store.m_pFrame[i], 0) << i;
    }
}

}  // namespace

namespace {

// The picture number: raised by every copied sample and every new type,
// left alone by whatever copies nothing.
TEST_F(Grabber, NumbersEachNewPicture) {
    EXPECT_EQ(store.m_nPicture, 0u);  // nothing yet
    Geometry(4, 2);
    // The tests count from this value, since the first type need only raise the number above zero.
    const std::uint64_t typed = store.m_nPicture;
    EXPECT_GT(typed, 0u);
    std::vector<std::uint8_t> frame(24, 5);
    ASSERT_EQ(renderer->DoRenderSample(Sample(frame).Get()), com::S_OK);
    EXPECT_EQ(store.m_nPicture, typed + 1);
    ASSERT_EQ(renderer->DoRenderSample(Sample(frame).Get()), com::S_OK);
    EXPECT_EQ(store.m_nPicture, typed + 2);  // the same bytes again: still a new picture

    std::vector<std::uint8_t> shortBytes(23, 9);
    EXPECT_EQ(renderer->DoRenderSample(Sample(shortBytes).Get()), com::S_FALSE);
    EXPECT_EQ(renderer->DoRenderSample(nullptr), com::E_POINTER);
    EXPECT_EQ(store.m_nPicture, typed + 2);

    Geometry(8, 3);  // a new, zeroed buffer is a new picture
    EXPECT_EQ(store.m_nPicture, typed + 3);
    const CMediaType yuyv = VideoType(media::MEDIASUBTYPE_YUYV, 8, 3, 16);
    ASSERT_EQ(renderer->CheckMediaType(&yuyv), com::S_OK);
    ASSERT_EQ(renderer->SetMediaType(&yuyv), com::S_OK);
    const std::uint64_t yuyvTyped = store.m_nPicture;
    EXPECT_EQ(yuyvTyped, typed + 4);
    // Sized at three bytes a pixel, 72 in all, so the sample cannot be turned down for being
    // short.
    std::vector<std::uint8_t> yuyvFrame(8 * 3 * 3, 1);
    EXPECT_EQ(renderer->DoRenderSample(Sample(yuyvFrame).Get()), com::S_OK);
    EXPECT_EQ(store.m_nPicture, yuyvTyped);  // nothing copied
}

// The picture time: stamped on the steady clock with each new picture, in
// the same step as the number.
TEST_F(Grabber, StampsEachNewPictureWithItsTime) {
    // Reads the same clock in the same unit as the store's stamp. Reading it before and after a
    // call brackets the stamp, with equality allowed because two readings may coincide.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    EXPECT_EQ(store.m_nPictureTimeNs, 0);  // nothing yet
    const std::int64_t beforeType = now();
    Geometry(4, 2);
    const std::int64_t typed = store.m_nPictureTimeNs;
    EXPECT_GE(typed, beforeType);
    EXPECT_LE(typed, now());

    std::vector<std::uint8_t> frame(24, 5);
    const std::int64_t beforeSample = now();
    ASSERT_EQ(renderer->DoRenderSample(Sample(frame).Get()), com::S_OK);
    const std::int64_t copied = store.m_nPictureTimeNs;
    EXPECT_GE(copied, beforeSample);
    EXPECT_LE(copied, now());

    std::vector<std::uint8_t> shortBytes(23, 9);
    EXPECT_EQ(renderer->DoRenderSample(Sample(shortBytes).Get()), com::S_FALSE);
    EXPECT_EQ(store.m_nPictureTimeNs, copied);  // nothing copied, nothing new
}

TEST_F(Grabber, RowsWithoutPaddingComeAcrossWhole) {
    Geometry(320, 240);  // stride 960 = 3 * 320: one block
    std::vector<std::uint8_t> bytes(960 * 240);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Neighbouring rows differ by 960 * 13 + 1, which is 193 modulo 256, so a row stored in
        // the wrong place would not match.
        bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 960);
    }
    ASSERT_EQ(renderer->DoRenderSample(Sample(bytes).Get()), com::S_OK);
    media::CAutoLock lock(store.m_pFrameLock);
    EXPECT_EQ(std::memcmp(store.m_pFrame, bytes.data(), bytes.size()), 0);
}

}  // namespace
