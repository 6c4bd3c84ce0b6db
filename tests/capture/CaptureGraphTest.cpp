/*
 * Checks how a capture graph finds a camera, asks it for a format, connects it to the renderer and
 * brings its frames into the graph's frame store. Each fixture test first puts its own devices
 * behind the system device enumerator's class, so the graph meets them through its normal search;
 * this must happen before the graph looks for a device. The first tests use sources that record
 * what they were asked. The later ones stream from a virtual camera, whose frames arrive on
 * another thread and are therefore read under the store's lock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "capture/CaptureGraph.h"
#include "capture/GrabberRenderer.h"
#include "platform/com/Runtime.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"
#include "tests/media/kit/TestFilters.h"

namespace {

using namespace velunor;
using com::HRESULT;
using com::Ref;
using testkit::TestSource;
using testkit::VideoType;

// Graphs are locals of the test bodies, so they are destroyed before TearDown closes COM for the
// thread.
class CaptureGraph : public ::testing::Test {
protected:
    void SetUp() override {
        com::CoInitialize();
        media::RegisterSystemClasses();
    }
    void TearDown() override { com::CoUninitialize(); }

    static Ref<TestSource> Device(testkit::SourceOptions options = {}) {
        if (options.types.empty()) {
            // The default of 640 x 480 differs on purpose from the 320 x 240 the tests ask for, so
            // the size in the store tells whose format was used.
            options.types = {VideoType(media::MEDIASUBTYPE_RGB24, 640, 480)};
        }
        return TestSource::Make(std::move(options));
    }
    // Installs a device enumerator over these devices for the test's scope.
    void Devices(const std::vector<Ref<TestSource>>& devices) {
        std::vector<Ref<media::IBaseFilter>> filters;
        for (const auto& d : devices) {
            filters.emplace_back(static_cast<media::IBaseFilter*>(d.Get()));
        }
        // emplace drops the previous override before it installs the new one, so a test may call
        // this again, as the loops over cases do. The order of the devices is the order of
        // enumeration.
        override_.emplace(media::CLSID_SystemDeviceEnum, testkit::DeviceEnumFactory(filters));
    }

    std::optional<com::ScopedClassOverride> override_;
};

// The renderer and the frame lock have to be set up before the search for a device, because both
// must exist even when that search fails.
TEST_F(CaptureGraph, NoDeviceFailsWithTheRendererAlreadyInTheGraph) {
    Devices({});
    CCaptureGraph graph;
    EXPECT_EQ(graph.BuildGraph(320, 240, 0, 1), com::E_FAIL);
    EXPECT_FALSE(graph.m_pCapture);
    Ref<media::IBaseFilter> renderer;
    ASSERT_EQ(graph.m_pGraph->FindFilterByName(L"Video Renderer", renderer.Put()), com::S_OK);
    EXPECT_EQ(renderer.Get(), graph.m_pRenderer.Get());
    EXPECT_NE(graph.m_frame.m_pFrameLock, nullptr);
}

// Device indexes count from 1: with two devices, index 2 picks devices[1]. Zero, negative numbers
// and numbers past the last device give E_FAIL and leave m_pCapture empty.
TEST_F(CaptureGraph, DeviceIndexChoosesInEnumerationOrder) {
    struct Case {
        int devices;
        std::int32_t index;
        int chosen;  // -1: none, E_FAIL
    };
    const Case cases[] = {{1, 1, 0}, {1, 0, -1}, {1, 2, -1}, {2, 1, 0},
                          {2, 2, 1}, {2, 3, -1}, {2, -1, -1}};
    for (const Case& c : cases) {
        std::vector<Ref<TestSource>> devices;
        for (int i = 0; i < c.devices; ++i) {
            devices.push_back(Device());
        }
        Devices(devices);
        CCaptureGraph graph;
        const HRESULT hr = graph.FindCaptureDevice(c.index);
        const std::string what =
            std::to_string(c.devices) + " devices, index " + std::to_string(c.index);
        if (c.chosen < 0) {
            EXPECT_EQ(hr, com::E_FAIL) << what;
            EXPECT_FALSE(graph.m_pCapture) << what;
            EXPECT_FALSE(graph.Start(320, 240, 0, c.index)) << what;
        } else {
            EXPECT_EQ(hr, com::S_OK) << what;
            EXPECT_EQ(graph.m_pCapture.Get(),
                      static_cast<media::IBaseFilter*>(devices[c.chosen].Get()))
                << what;
        }
    }
}

// Codes 0 and 3 both ask for RGB24 and differ only in the image size: 0 stays 0, while 3 gives 3 *
// 320 * 240 = 230400.
TEST_F(CaptureGraph, AsksTheDevicePinForTheFormat) {
    struct Case {
        std::int32_t code;
        com::GUID subtype;
        win::DWORD sizeImage;
    };
    const Case cases[] = {{0, media::MEDIASUBTYPE_RGB24, 0},
                          {1, media::MEDIASUBTYPE_RGB555, 320 * 240},
                          {2, media::MEDIASUBTYPE_RGB565, 2 * 320 * 240},
                          {3, media::MEDIASUBTYPE_RGB24, 3 * 320 * 240}};
    for (const Case& c : cases) {
        auto device = Device();
        Devices({device});
        CCaptureGraph graph;
        EXPECT_TRUE(graph.Start(320, 240, c.code, 1)) << c.code;
        // Exactly one request must have reached the pin; the checks below read the format it
        // recorded.
        ASSERT_EQ(device->Pin()->m_SetFormats.size(), 1u) << c.code;
        const media::CMediaType& asked = device->Pin()->m_SetFormats[0];
        EXPECT_EQ(asked.majortype, media::MEDIATYPE_Video);
        EXPECT_EQ(asked.subtype, c.subtype) << c.code;
        EXPECT_EQ(asked.formattype, media::FORMAT_VideoInfo);
        const media::VIDEOINFOHEADER* vih = media::VideoInfoOf(asked);
        ASSERT_NE(vih, nullptr);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, c.sizeImage) << c.code;
        EXPECT_EQ(vih->bmiHeader.biWidth, 320);
        EXPECT_EQ(vih->bmiHeader.biHeight, 240);
        EXPECT_EQ(vih->bmiHeader.biBitCount, 24);  // kept from the device's format
        EXPECT_EQ(vih->rcSource.right, 320);
        EXPECT_EQ(vih->rcTarget.bottom, 240);
        // Reference time counts units of 100 ns, so UNITS / 30 is 333333, or 30 frames per second.
        EXPECT_EQ(vih->AvgTimePerFrame, media::UNITS / 30);
    }
}

// When the pin has no stream configuration, the request for a format is skipped and is not an
// error.
TEST_F(CaptureGraph, ADevicePinWithoutStreamConfigurationStillConnects) {
    testkit::SourceOptions options;
    options.streamConfig = false;
    auto device = Device(options);
    Devices({device});
    CCaptureGraph graph;
    EXPECT_TRUE(graph.Start(320, 240, 0, 1));
    EXPECT_TRUE(device->Pin()->m_SetFormats.empty());
    EXPECT_TRUE(device->Pin()->IsConnected());
    media::CAutoLock lock(graph.m_frame.m_pFrameLock);
    EXPECT_EQ(graph.m_frame.m_nFrameWidth, 640);  // the device's own format
}

// S_FALSE from Run means that the change of state has not finished yet. BuildGraph passes it on
// and Start must still report success, so a comparison with S_OK alone would break this.
TEST_F(CaptureGraph, RunStillChangingCountsAsSuccess) {
    testkit::SourceOptions options;
    options.runResult = com::S_FALSE;
    Devices({Device(options)});
    CCaptureGraph graph;
    EXPECT_EQ(graph.BuildGraph(320, 240, 0, 1), com::S_FALSE);
    Devices({Device(options)});
    CCaptureGraph again;
    EXPECT_TRUE(again.Start(320, 240, 0, 1));
}

TEST_F(CaptureGraph, NoConnectionFails) {
    // Only RGB565, and no stream configuration to ask for anything else.
    testkit::SourceOptions options{{VideoType(media::MEDIASUBTYPE_RGB565, 320, 240, 16)}};
    options.streamConfig = false;
    Devices({Device(options)});
    CCaptureGraph graph;
    EXPECT_FALSE(graph.Start(320, 240, 0, 1));
    // The failure comes after the device was chosen, so m_pCapture stays set, unlike when no
    // device is found.
    EXPECT_TRUE(graph.m_pCapture);
}

// COM is initialised per thread, so a new thread is sure to be without it. The classes are
// registered first, which leaves the missing initialisation as the reason for the error.
TEST(CaptureGraphThreads, WithoutComInitialisedStartFails) {
    media::RegisterSystemClasses();
    std::thread([] {
        CCaptureGraph graph;
        EXPECT_EQ(graph.BuildGraph(320, 240, 0, 1), com::CO_E_NOTINITIALIZED);
        EXPECT_FALSE(graph.m_pGraph);
        CCaptureGraph second;
        EXPECT_FALSE(second.Start(320, 240, 0, 1));
    }).join();
}

// ---- with the virtual camera ----

class WithVirtualCamera : public CaptureGraph {
protected:
    // At 100 frames per second a frame is due every 10 ms, which keeps the waits short. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void Camera(bool yuy2Only) {
        media::VirtualCameraOptions options;
        options.yuy2Only = yuy2Only;
        options.fps = 100;
        camera = std::make_shared<media::VirtualCamera>(options);
        Ref<media::IBaseFilter> filter;
        ASSERT_EQ(media::CreateVirtualCameraFilter(camera, filter.Put()), com::S_OK);
        override_.emplace(media::CLSID_SystemDeviceEnum, testkit::DeviceEnumFactory({filter}));
    }
    // Waits until the store holds a frame whose first pixel is not zero.
    static bool WaitForFrame(FrameStore& store) {
        return testkit::WaitFor([&] {
            media::CAutoLock lock(store.m_pFrameLock);
            // There may be no frame memory yet, so the pointer is tested on every try.
            if (!store.m_pFrame) {
                return false;
            }
            // Looks through the whole first stored row, since a single byte may rightly be 0: blue
            // carries the frame number. That row is the bottom of the picture, so at 240 lines the
            // ramp's green there is 239.
            for (int i = 0; i < store.m_nFrameWidth * 3; ++i) {
                if (store.m_pFrame[i] != 0) {
                    return true;
                }
            }
            return false;
        });
    }
    // Held by the fixture as well, so the frame counter can still be read after the graph is gone.
    std::shared_ptr<media::VirtualCamera> camera;
};

TEST_F(WithVirtualCamera, FillsTheStoreWithRampFramesBottomUp) {
    Camera(false);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.Start(320, 240, 0, 1));
    ASSERT_TRUE(WaitForFrame(graph.m_frame));
    // Read under the lock while the streaming thread writes.
    for (int pass = 0; pass < 20; ++pass) {
        // Taken anew in each pass, so the streaming thread can write between passes and the checks
        // meet different frames.
        media::CAutoLock lock(graph.m_frame.m_pFrameLock);
        const FrameStore& f = graph.m_frame;
        ASSERT_EQ(f.m_nFrameWidth, 320);
        ASSERT_EQ(f.m_nFrameHeight, 240);
        ASSERT_EQ(f.m_nFrameStride, 960);
        // Every pixel of a frame has the same blue, so a store holding parts of two frames would
        // show up as a mismatch.
        const std::uint8_t blue = f.m_pFrame[0];
        struct Pixel {
            int x;
            int y;
        };
        for (const Pixel p : {Pixel{0, 239}, Pixel{5, 0}, Pixel{300, 17}, Pixel{319, 120}}) {
            // Rows are stored bottom first: pixel (5, 0) of the top row lies at 960 * 239 + 15 =
            // 229455. At x = 300 the red ramp has wrapped to 44.
            const std::uint8_t* px = f.m_pFrame + 960 * (239 - p.y) + 3 * p.x;
            ASSERT_EQ(px[0], blue) << p.x << "," << p.y;  // the frame number
            ASSERT_EQ(px[1], p.y % 256) << p.x << "," << p.y;
            ASSERT_EQ(px[2], p.x % 256) << p.x << "," << p.y;
        }
    }
}

TEST_F(WithVirtualCamera, AYuy2OnlyCameraConnectsThroughTheConverter) {
    Camera(true);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.Start(320, 240, 0, 1));
    Ref<media::IBaseFilter> converter;
    // The converter is looked up by name in the graph; the frame awaited below then shows that
    // data really passes through it.
    EXPECT_EQ(graph.m_pGraph->FindFilterByName(L"Format Converter", converter.Put()), com::S_OK);
    EXPECT_TRUE(WaitForFrame(graph.m_frame));
}

TEST_F(WithVirtualCamera, DestructionWhileStreamingStopsIt) {
    Camera(false);
    auto graph = std::make_unique<CCaptureGraph>();
    ASSERT_TRUE(graph->Start(320, 240, 0, 1));
    ASSERT_TRUE(WaitForFrame(graph->m_frame));
    graph.reset();  // no Stop first
    // Counted once the destructor has returned. A camera still running would make about five more
    // frames in the 50 ms that follow, so an equal count means that it has stopped.
    const std::uint64_t made = camera->FramesMade();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(camera->FramesMade(), made);
}

}  // namespace
