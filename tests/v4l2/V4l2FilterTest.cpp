/*
 * Drives the capture filter over a fake camera and checks both sides: what the filter reports or
 * delivers, and what the camera recorded of the calls made to it. Format tests talk to the pin's
 * stream config alone, without a graph. The streaming fixture connects the filter to a recording
 * sink, runs the graph and waits until the camera streams. Frames may be pushed before the run,
 * since the fake keeps them until they are dequeued. The last test needs a real device and is
 * skipped where none is listed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "platform/media/internal/V4l2CaptureFilter.h"
#include "tests/v4l2/FakeV4l2Device.h"
#include "tests/v4l2/GraphFixture.h"

namespace {

using namespace media;
using fake::FakeCamera;

// The check is EXPECT because GoogleTest's fatal assertions need a function returning void. After
// a failure the reference may be empty, so a caller that goes on to use it has to allow for that.
com::Ref<IBaseFilter> MakeFilter(const std::shared_ptr<FakeCamera>& camera) {
    com::Ref<IBaseFilter> filter;
    EXPECT_EQ(CV4l2CaptureFilter::Create(std::make_unique<fake::FakeV4l2Device>(camera),
                                         L"Fake Camera", filter.Put()),
              com::S_OK);
    return filter;
}

TEST(V4l2Filter, ReportsCurrentFormatAsBottomUpRgb24CapturePin) {
    auto camera = std::make_shared<FakeCamera>();
    auto filter = MakeFilter(camera);
    auto pin = FirstPin(filter.Get());
    ASSERT_TRUE(pin);
    com::Ref<IPinCategory> category;
    ASSERT_EQ(pin.As(&category), com::S_OK);
    GUID guid{};
    category->GetCategory(&guid);
    EXPECT_EQ(guid, PIN_CATEGORY_CAPTURE);

    auto config = StreamConfigOf(filter.Get());
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), com::S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(mt->formattype, FORMAT_VideoInfo);
    const VIDEOINFOHEADER* vih = VideoInfoOf(*mt);
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biWidth, 320);
    EXPECT_EQ(vih->bmiHeader.biHeight, 240);  // positive: bottom-up
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    // 320 pixels x 3 bytes = 960 bytes a row, already a multiple of four, x 240 rows = 230400.
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 230400U);
    // The media type is allocated for the caller, who frees it with DeleteMediaType. The same goes
    // for GetStreamCaps below, except at index 2, where S_FALSE marks the end of the list and
    // there is nothing to free.
    DeleteMediaType(mt);

    int count = 0;
    int size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), com::S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    VIDEO_STREAM_CONFIG_CAPS scc{};
    ASSERT_EQ(config->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&scc)), com::S_OK);
    EXPECT_EQ(VideoInfoOf(*mt)->bmiHeader.biWidth, 640);
    EXPECT_EQ(scc.MaxOutputSize.cx, 640);
    EXPECT_EQ(scc.MaxOutputSize.cy, 480);
    DeleteMediaType(mt);
    EXPECT_EQ(config->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&scc)), com::S_FALSE);
}

TEST(V4l2Filter, StepwiseSizesAreOneCapabilityWithTheRange) {
    auto camera = std::make_shared<FakeCamera>();
    // The order is least, greatest and step, first for the width and then for the height. The
    // whole range counts as one capability, not one for each step.
    camera->sizes = {{160, 1280, 16, 120, 960, 8}};
    camera->grantable = {{320, 240}, {336, 248}};
    auto config = StreamConfigOf(MakeFilter(camera).Get());
    int count = 0;
    int size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    ASSERT_EQ(count, 1);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS scc{};
    ASSERT_EQ(config->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&scc)), com::S_OK);
    DeleteMediaType(mt);
    EXPECT_EQ(scc.MinOutputSize.cx, 160);
    EXPECT_EQ(scc.MinOutputSize.cy, 120);
    EXPECT_EQ(scc.MaxOutputSize.cx, 1280);
    EXPECT_EQ(scc.MaxOutputSize.cy, 960);
    EXPECT_EQ(scc.OutputGranularityX, 16);
    EXPECT_EQ(scc.OutputGranularityY, 8);
    // 336 is 160 + 11 x 16 and 248 is 120 + 16 x 8, so this size lies on the steps and the device
    // grants it. 337 lies between two steps, and neither grantable size is wide enough to cover
    // it, so it is refused.
    EXPECT_EQ(RequestFormat(config.Get(), 336, 248, MEDIASUBTYPE_RGB24), com::S_OK);
    EXPECT_EQ(RequestFormat(config.Get(), 337, 248, MEDIASUBTYPE_RGB24), VFW_E_INVALIDMEDIATYPE);
}

// The last two fields are the size that both the filter and the device must show after the
// request. For a refused request that is the starting size, 320x240.
struct NegotiationCase {
    const char* name;
    LONG width;
    LONG height;
    GUID subtype;
    HRESULT expected;
    LONG widthAfter;
    LONG heightAfter;
};

TEST(V4l2Filter, FormatNegotiation) {
    const NegotiationCase cases[] = {
        {"listed and granted", 640, 480, MEDIASUBTYPE_RGB24, com::S_OK, 640, 480},
        {"listed, device gives another size", 800, 600, MEDIASUBTYPE_RGB24, VFW_E_INVALIDMEDIATYPE,
         320, 240},
        {"not listed, larger than every size", 1024, 768, MEDIASUBTYPE_RGB24,
         VFW_E_INVALIDMEDIATYPE, 320, 240},
        {"not listed, wider than every size", 801, 100, MEDIASUBTYPE_RGB24, VFW_E_INVALIDMEDIATYPE,
         320, 240},
        {"RGB555", 320, 240, MEDIASUBTYPE_RGB555, VFW_E_INVALIDMEDIATYPE, 320, 240},
        {"RGB565", 640, 480, MEDIASUBTYPE_RGB565, VFW_E_INVALIDMEDIATYPE, 320, 240},
    };
    for (const NegotiationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new camera and filter for each case, so that a size set by one case cannot pass for
        // the untouched starting size in the next.
        auto camera = std::make_shared<FakeCamera>();
        // Only the list of sizes grows here, not the list of sizes the device grants. A request
        // for 800x600 therefore gets past the list and fails on the device's answer. It also makes
        // 800x600 the largest size listed, which 1024x768 and 801x100 both exceed.
        camera->sizes.push_back({800, 800, 0, 600, 600, 0});
        auto filter = MakeFilter(camera);
        auto config = StreamConfigOf(filter.Get());
        EXPECT_EQ(RequestFormat(config.Get(), c.width, c.height, c.subtype), c.expected);
        const auto format = CurrentFormat(filter.Get());
        ASSERT_TRUE(format);
        EXPECT_EQ(format->subtype, MEDIASUBTYPE_RGB24);
        EXPECT_EQ(format->width, c.widthAfter);
        EXPECT_EQ(format->height, c.heightAfter);
        // The device is left at the format the filter reports.
        EXPECT_EQ(camera->Snapshot().format,
                  (fake::Size{static_cast<std::uint32_t>(c.widthAfter),
                              static_cast<std::uint32_t>(c.heightAfter)}));
    }
}

TEST(V4l2Filter, RefusesMalformedRequests) {
    auto config = StreamConfigOf(MakeFilter(std::make_shared<FakeCamera>()).Get());
    EXPECT_EQ(config->SetFormat(nullptr), com::E_POINTER);
    CMediaType noBlock;
    noBlock.SetType(MEDIATYPE_Video);
    noBlock.SetSubtype(MEDIASUBTYPE_RGB24);
    noBlock.SetFormatType(FORMAT_VideoInfo);
    // The type says FORMAT_VideoInfo but there is no format block behind it. Reading a header on
    // the strength of the format type alone would go through a null pointer here, and past the end
    // of the block in the next request.
    EXPECT_EQ(config->SetFormat(&noBlock), VFW_E_INVALIDMEDIATYPE);
    noBlock.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);  // too short
    EXPECT_EQ(config->SetFormat(&noBlock), VFW_E_INVALIDMEDIATYPE);
}

// Holds the filter beside the graph that the base fixture sets up, so that a test can stop the
// graph, drop the filter and start over with another camera.
class V4l2Streaming : public GraphTest {
protected:
    void Start(const std::shared_ptr<FakeCamera>& camera) {
        m_filter = MakeFilter(camera);
        ASSERT_TRUE(com::SUCCEEDED(Connect(m_filter.Get(), {MEDIASUBTYPE_RGB24})));
        ASSERT_TRUE(com::SUCCEEDED(m_control->Run()));
        // Waits for the camera itself to report streaming, because a successful Run does not by
        // itself show that the device has been started.
        ASSERT_TRUE(camera->WaitFor([](const FakeCamera::Stats& s) { return s.streaming; }));
    }
    // The graph is stopped before the filter reference is dropped. The control interface can be
    // empty if the setup did not get that far, hence the test for null.
    void TearDown() override {
        if (m_control) {
            m_control->Stop();
        }
        m_filter.Reset();
        GraphTest::TearDown();
    }
    com::Ref<IBaseFilter> m_filter;
};

TEST_F(V4l2Streaming, FramesBecomeBottomUpRowsPaddedToFour) {
    // 320 x 3 = 960 bytes needs no padding, while 321 x 3 = 963 is padded to 964. The second width
    // shows an error in the stride that the first would hide.
    for (const std::uint32_t width : {320U, 321U}) {
        SCOPED_TRACE(width);
        auto camera = std::make_shared<FakeCamera>();
        camera->sizes = {{width, width, 0, 240, 240, 0}};
        camera->grantable = {{width, 240}};
        camera->PushFrames(3);
        Start(camera);
        ASSERT_TRUE(WaitForSamples(3));
        const sink::Record record = m_sink->Snapshot();
        for (std::size_t n = 0; n < 3; ++n) {
            ExpectRamp(record.samples[n].bytes, width, 240, static_cast<std::uint8_t>(n));
            EXPECT_TRUE(record.samples[n].timed);
        }
        EXPECT_LE(record.samples[0].start, record.samples[1].start);
        ASSERT_EQ(m_control->Stop(), com::S_OK);
        const auto stats = camera->Snapshot();
        // Every buffer taken from the device had been given back before streaming was switched
        // off.
        EXPECT_EQ(stats.outstandingAtStreamOff, 0);
        EXPECT_EQ(stats.dequeued, 3);
        // All kV4l2Buffers buffers are queued once at the start, and each of the three frames
        // taken is queued again after use.
        EXPECT_EQ(stats.queued, 3 + static_cast<int>(kV4l2Buffers));
        EXPECT_EQ(stats.mappedBuffers, 0);
        EXPECT_FALSE(stats.streaming);
        // Ready for the next width.
        m_control->Stop();
        m_filter.Reset();
        // Named with the base class, so this rebuilds only the graph and does not run the override
        // above. The SetUp after the last width leaves a graph for the final TearDown to take
        // down.
        GraphTest::TearDown();
        GraphTest::SetUp();
    }
}

TEST_F(V4l2Streaming, SilentDeviceIsWaitedForWithoutSpinning) {
    auto camera = std::make_shared<FakeCamera>();
    Start(camera);
    ASSERT_TRUE(camera->WaitFor([](const FakeCamera::Stats& s) { return s.pollTimeouts >= 2; }));
    auto stats = camera->Snapshot();
    // The one poll over is the poll that may still be waiting when the numbers are read. A loop
    // that spins would show many more polls than timeouts.
    EXPECT_LE(stats.polls, stats.pollTimeouts + 1);  // each poll waited out its time limit
    EXPECT_EQ(m_sink->Snapshot().endOfStream, 0);
    camera->PushFrames(1);  // and it comes back
    ASSERT_TRUE(WaitForSamples(1));
    ExpectRamp(m_sink->Snapshot().samples[0].bytes, 320, 240, 0);
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    EXPECT_EQ(camera->Snapshot().outstandingAtStreamOff, 0);
}

TEST_F(V4l2Streaming, RunsAgainAfterStop) {
    auto camera = std::make_shared<FakeCamera>();
    camera->PushFrames(1);
    Start(camera);
    ASSERT_TRUE(WaitForSamples(1));
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    camera->PushFrames(1);
    ASSERT_TRUE(com::SUCCEEDED(m_control->Run()));
    // The sink goes on counting across runs, so two samples means one from each run.
    ASSERT_TRUE(WaitForSamples(2));
    ASSERT_EQ(m_control->Stop(), com::S_OK);
    EXPECT_EQ(camera->Snapshot().outstandingAtStreamOff, 0);
}

TEST(V4l2RealCamera, FirstDeviceDeliversAFrame) {
    auto cameras = ListV4l2Cameras(*SystemV4l2DeviceSource());
    if (cameras.empty()) {
        GTEST_SKIP() << "no V4L2 capture device on this machine";
    }
    // This test has no graph fixture, so it starts COM itself. The inner block releases the
    // interfaces it holds before CoUninitialize is called.
    com::CoInitialize();
    RegisterSystemClasses();
    {
        com::Ref<IBaseFilter> filter;
        ASSERT_EQ(CV4l2CaptureFilter::Create(SystemV4l2DeviceSource()->Open(cameras[0].node),
                                             L"camera", filter.Put()),
                  com::S_OK);
        com::Ref<IGraphBuilder> graph;
        com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC, IID_IGraphBuilder,
                              graph.PutVoid());
        com::Ref<ICaptureGraphBuilder2> builder;
        com::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC,
                              IID_ICaptureGraphBuilder2, builder.PutVoid());
        builder->SetFiltergraph(graph.Get());
        // The plain pointer is kept to read the recorded samples; sinkRef holds the filter until
        // the end of the block.
        auto* recorder = new sink::CRecordingSink({MEDIASUBTYPE_RGB24});
        com::Ref<IBaseFilter> sinkRef(recorder);
        graph->AddFilter(sinkRef.Get(), L"Sink");
        graph->AddFilter(filter.Get(), L"Camera");
        // The size is fixed before connecting, because the length check below counts on 320 x 240
        // x 3 = 230400 bytes.
        ASSERT_EQ(RequestFormat(StreamConfigOf(filter.Get()).Get(), 320, 240, MEDIASUBTYPE_RGB24),
                  com::S_OK);
        ASSERT_TRUE(com::SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video,
                                                         filter.Get(), nullptr, sinkRef.Get())));
        com::Ref<IMediaControl> control;
        graph.As(&control);
        control->Run();
        EXPECT_TRUE(recorder->WaitFor([](const sink::Record& r) { return !r.samples.empty(); }));
        control->Stop();
        const auto record = recorder->Snapshot();
        if (!record.samples.empty()) {
            const auto& first = record.samples[0];
            EXPECT_EQ(first.actualLength, 230400);
            // What a person checking a camera wants to see.
            unsigned long long sum[3] = {0, 0, 0};
            // Rows of 960 bytes have no padding, so steps of three stay on blue, green and red
            // from one row to the next.
            for (std::size_t i = 0; i + 2 < first.bytes.size(); i += 3) {
                for (int c = 0; c < 3; ++c) {
                    sum[c] += first.bytes[i + static_cast<std::size_t>(c)];
                }
            }
            const unsigned long long pixels = first.bytes.size() / 3;
            std::printf("%s (%s): %zu samples, first %ld bytes, mean B %llu G %llu R %llu\n",
                        cameras[0].node.c_str(), cameras[0].friendlyName.c_str(),
                        record.samples.size(), first.actualLength, sum[0] / pixels, sum[1] / pixels,
                        sum[2] / pixels);
        }
    }
    com::CoUninitialize();
}

}  // namespace
