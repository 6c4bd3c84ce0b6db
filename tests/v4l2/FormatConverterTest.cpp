/*
 * Creates the format converter by its class ID and asks its first pin, which must be an input,
 * whether it would accept each of four video types.
 */
#include <gtest/gtest.h>

#include "platform/media/internal/FormatConverter.h"
#include "platform/media/internal/SourceFormats.h"
#include "tests/v4l2/GraphFixture.h"

namespace {

using namespace media;

TEST_F(GraphTest, ConverterInputTakesPacked422Only) {
    com::Ref<IBaseFilter> converter;
    ASSERT_EQ(com::CoCreateInstance(CLSID_FormatConverter, nullptr, com::CLSCTX_INPROC,
                                    IID_IBaseFilter, converter.PutVoid()),
              com::S_OK);
    auto input = FirstPin(converter.Get());
    ASSERT_TRUE(input);
    PIN_DIRECTION dir{};
    input->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_INPUT);
    struct Case {
        GUID subtype;
        HRESULT expected;
    };
    const Case cases[] = {{MEDIASUBTYPE_YUY2, com::S_OK},
                          {MEDIASUBTYPE_YUYV, com::S_OK},
                          {MEDIASUBTYPE_RGB24, com::S_FALSE},
                          {MEDIASUBTYPE_RGB565, com::S_FALSE}};
    for (const Case& c : cases) {
        // Size and frame time are the same in each case, so only the subtype decides. A refusal
        // must be exactly S_FALSE; an error code would fail the test too.
        const CMediaType type = MakeVideoType(VideoFormat{c.subtype, 320, 240, UNITS / 30});
        EXPECT_EQ(input->QueryAccept(&type), c.expected);
    }
}

}  // namespace
