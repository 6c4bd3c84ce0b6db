/*
 * Checks how the capture graph builder links a capture source to a renderer: directly, through a
 * format converter, or not at all. The fixture creates a graph and a builder bound to it, and
 * Render adds both end filters before asking the builder for the preview stream. Tests put their
 * own converter class in place of the system's for one scope, so a static counter can show whether
 * the builder made one. Counting the graph's filters then shows what was left in it.
 */
#include <gtest/gtest.h>

#include "platform/com/Runtime.h"
#include "platform/media/BaseInputPin.h"
#include "platform/media/BaseOutputPin.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/SystemClasses.h"
#include "tests/media/kit/TestFilters.h"

namespace {

using namespace media;
using com::Ref;
using testkit::TestRenderer;
using testkit::TestSource;
using testkit::VideoType;

// A converter for the tests: takes YUY2 in, offers RGB24 out (no samples
// pass through it).
class TestConverter final : public CBaseFilter {
public:
    TestConverter() : CBaseFilter(L"Test Converter", nullptr, &m_Lock, CLSID_FormatConverter) {}
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        // The cast gives both branches the common type CBasePin*. Any index but 0 and 1 gives
        // null.
        return n == 0 ? static_cast<CBasePin*>(&m_In) : n == 1 ? &m_Out : nullptr;
    }
    // Static because the builder creates the converter through the class factory, so a test has no
    // object to ask. SetUp sets it back to 0.
    static int s_made;

private:
    class In final : public CBaseInputPin {
    public:
        In(TestConverter* f, CCritSec* lock) : CBaseInputPin(f, lock, L"In") {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            // YUY2 is the only input taken, which is what makes the RGB565 case below fail.
            return mt->subtype == MEDIASUBTYPE_YUY2 ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
    };
    class Out final : public CBaseOutputPin {
    public:
        Out(TestConverter* f, CCritSec* lock) : CBaseOutputPin(f, lock, L"Out") {}
        HRESULT CheckMediaType(const CMediaType* mt) override {
            return mt->subtype == MEDIASUBTYPE_RGB24 ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, CMediaType* mt) override {
            // One type is offered, at position 0. Higher positions end the list with a success
            // code; a negative one is an error.
            if (position != 0) {
                return position < 0 ? com::E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
            }
            *mt = VideoType(MEDIASUBTYPE_RGB24, 320, 240);
            return com::S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* request) override {
            request->cBuffers = 1;
            // One RGB24 frame of 320 by 240: 230400 bytes.
            request->cbBuffer = 320 * 240 * 3;
            ALLOCATOR_PROPERTIES actual{};
            return a->SetProperties(request, &actual);
        }
    };
    // Declared before the pins that share it, so it is constructed before them and destroyed after
    // them.
    CCritSec m_Lock;
    In m_In{this, &m_Lock};
    Out m_Out{this, &m_Lock};
};
int TestConverter::s_made = 0;

// Counts every request that reaches the factory, whatever the interface query then returns.
com::HRESULT MakeTestConverter(com::IUnknown*, com::REFIID riid, void** out) {
    ++TestConverter::s_made;
    return QueryNewObject(new TestConverter(), riid, out);
}

class Builder : public ::testing::Test {
protected:
    // COM must be initialised and the system classes registered before either object can be
    // created by class id.
    void SetUp() override {
        com::CoInitialize();
        RegisterSystemClasses();
        TestConverter::s_made = 0;
        ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC,
                                        IID_IGraphBuilder, graph.PutVoid()),
                  com::S_OK);
        ASSERT_EQ(com::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC,
                                        IID_ICaptureGraphBuilder2, builder.PutVoid()),
                  com::S_OK);
        ASSERT_EQ(builder->SetFiltergraph(graph.Get()), com::S_OK);
    }
    void TearDown() override {
        // Both references go before CoUninitialize, so no object outlives the COM setup it was
        // made under.
        builder.Reset();
        graph.Reset();
        com::CoUninitialize();
    }

    // The null argument is the place for an intermediate filter. None is named, so any converter
    // found in the graph afterwards was the builder's own choice.
    com::HRESULT Render(const Ref<TestSource>& source, const Ref<TestRenderer>& renderer) {
        graph->AddFilter(renderer.Get(), L"Video Renderer");
        graph->AddFilter(source.Get(), L"Video Capture");
        return builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video,
                                     static_cast<IBaseFilter*>(source.Get()), nullptr,
                                     renderer.Get());
    }

    // Walks the enumerator one filter at a time until it returns something other than S_OK.
    int FilterCount() {
        Ref<IEnumFilters> filters;
        graph->EnumFilters(filters.Put());
        int n = 0;
        Ref<IBaseFilter> f;
        while (filters->Next(1, f.Put(), nullptr) == com::S_OK) {
            ++n;
        }
        return n;
    }

    Ref<IGraphBuilder> graph;
    Ref<ICaptureGraphBuilder2> builder;
};

TEST_F(Builder, ConnectsACapturePinDirectlyWhenTheSinkTakesItsType) {
    // The converter is available here although it is not needed, so a count of 0 shows that the
    // direct connection was made without trying it.
    com::ScopedClassOverride converter(CLSID_FormatConverter, MakeTestConverter);
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    ASSERT_EQ(Render(source, renderer), com::S_OK);
    EXPECT_TRUE(renderer->InputPin()->IsConnected());
    EXPECT_EQ(TestConverter::s_made, 0);
    EXPECT_EQ(FilterCount(), 2);
}

TEST_F(Builder, PutsTheConverterBetweenWhenNeeded) {
    com::ScopedClassOverride converter(CLSID_FormatConverter, MakeTestConverter);
    // The source offers only YUY2 and the renderer takes only RGB24, so the two cannot connect
    // directly.
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    ASSERT_EQ(Render(source, renderer), com::S_OK);
    EXPECT_EQ(TestConverter::s_made, 1);
    // Source, converter and renderer.
    EXPECT_EQ(FilterCount(), 3);
    Ref<IBaseFilter> inserted;
    // The filter is found under the name it was added to the graph with, not under "Test
    // Converter", the name given in its constructor.
    ASSERT_EQ(graph->FindFilterByName(L"Format Converter", inserted.Put()), com::S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(renderer->InputPin()->ConnectionMediaType(&mt), com::S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    // ConnectionMediaType hands out a copy whose format block belongs to the caller.
    FreeMediaType(mt);
}

TEST_F(Builder, FailsCleanlyWhenNoWayExists) {
    struct Case {
        const char* what;
        bool converterRegistered;
        com::GUID sourceSubtype;
    };
    const Case cases[] = {
        {"no converter class", false, MEDIASUBTYPE_YUY2},
        {"converter cannot take the type", true, MEDIASUBTYPE_RGB565},
    };
    for (const Case& c : cases) {
        // Each case gets a new graph. These calls are paired with the TearDown below and come on
        // top of the fixture's own pair, so the COM initialisation count stays balanced.
        SetUp();
        // An empty factory plays the part of a missing converter class. The override lasts for one
        // pass of the loop.
        com::ScopedClassOverride converter(
            CLSID_FormatConverter,
            c.converterRegistered ? com::ClassFactory(MakeTestConverter) : com::ClassFactory());
        auto source = TestSource::Make({{VideoType(c.sourceSubtype, 320, 240, 16)}});
        auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
        EXPECT_TRUE(com::FAILED(Render(source, renderer))) << c.what;
        EXPECT_FALSE(source->Pin()->IsConnected()) << c.what;
        EXPECT_FALSE(renderer->InputPin()->IsConnected()) << c.what;
        EXPECT_EQ(FilterCount(), 2) << c.what;  // a converter that was tried is gone again
        TearDown();
    }
}

// Render asks for the preview category each time; only the category the source's pin reports
// changes. MEDIATYPE_Audio serves merely as a GUID that is neither preview nor capture.
TEST_F(Builder, FindsThePreviewStreamByPinCategory) {
    struct Case {
        const char* what;
        std::optional<com::GUID> category;
        bool found;
    };
    const Case cases[] = {
        {"preview pin", PIN_CATEGORY_PREVIEW, true},
        {"capture pin used for the preview", PIN_CATEGORY_CAPTURE, true},
        {"pin without a category", std::nullopt, true},
        {"pin of another category", MEDIATYPE_Audio, false},
    };
    for (const Case& c : cases) {
        SetUp();
        testkit::SourceOptions options{{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}};
        options.category = c.category;
        auto source = TestSource::Make(options);
        auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
        EXPECT_EQ(com::SUCCEEDED(Render(source, renderer)), c.found) << c.what;
        TearDown();
    }
}

}  // namespace
