#pragma once
// A filter graph with a capture graph builder and a recording sink, for
// running a camera filter the way the program does.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"
#include "platform/media/v4l2/V4l2Device.h"
#include "tests/v4l2/RecordingSink.h"

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
        media::RegisterSystemClasses();
        media::SetRealCamerasEnabled(false);
        ASSERT_EQ(com::CoCreateInstance(media::CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC,
                                        media::IID_IGraphBuilder, m_graph.PutVoid()),
                  com::S_OK);
        ASSERT_EQ(m_graph.As(&m_control), com::S_OK);
        ASSERT_EQ(m_graph.As(&m_events), com::S_OK);
        ASSERT_EQ(
            com::CoCreateInstance(media::CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC,
                                  media::IID_ICaptureGraphBuilder2, m_builder.PutVoid()),
            com::S_OK);
        ASSERT_EQ(m_builder->SetFiltergraph(m_graph.Get()), com::S_OK);
    }

    void TearDown() override {
        if (m_control) {
            m_control->Stop();
        }
        m_builder.Reset();
        m_events.Reset();
        m_control.Reset();
        m_graph.Reset();
        m_sinkRef.Reset();
        media::UnregisterVirtualCameras();
        media::SetV4l2DeviceSource(nullptr);
        media::SetRealCamerasEnabled(true);
        com::CoUninitialize();
    }

    // Adds the source and a sink that accepts the subtypes, and connects the
    // source's preview stream to the sink as the program does.
    com::HRESULT Connect(media::IBaseFilter* source, std::vector<media::GUID> subtypes) {
        m_sink = new sink::CRecordingSink(std::move(subtypes));
        m_sinkRef = static_cast<media::IBaseFilter*>(m_sink);
        EXPECT_TRUE(com::SUCCEEDED(m_graph->AddFilter(m_sinkRef.Get(), L"Sink")));
        EXPECT_TRUE(com::SUCCEEDED(m_graph->AddFilter(source, L"Camera")));
        return m_builder->RenderStream(&media::PIN_CATEGORY_PREVIEW, &media::MEDIATYPE_Video,
                                       source, nullptr, m_sinkRef.Get());
    }

    // Waits for the event (other events are skipped); false when it did not come.
    bool WaitForEvent(long wanted, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            long code = 0;
            media::LONG_PTR p1 = 0;
            media::LONG_PTR p2 = 0;
            if (m_events->GetEvent(&code, &p1, &p2, 50) == com::S_OK) {
                m_events->FreeEventParams(code, p1, p2);
                if (code == wanted) {
                    return true;
                }
            }
        }
        return false;
    }

    bool WaitForSamples(std::size_t count) {
        return m_sink->WaitFor(
            [count](const sink::Record& r) { return r.samples.size() >= count; });
    }

    com::Ref<media::IGraphBuilder> m_graph;
    com::Ref<media::IMediaControl> m_control;
    com::Ref<media::IMediaEvent> m_events;
    com::Ref<media::ICaptureGraphBuilder2> m_builder;
    com::Ref<media::IBaseFilter> m_sinkRef;
    sink::CRecordingSink* m_sink = nullptr;
};

// Virtual camera options for the tests.
inline media::VirtualCameraOptions CameraOptions(int fps = 30, bool yuy2Only = false,
                                                 std::wstring name = L"Velunor Test Camera") {
    media::VirtualCameraOptions options;
    options.fps = fps;
    options.yuy2Only = yuy2Only;
    options.friendlyName = std::move(name);
    return options;
}

// The first pin of a filter.
inline com::Ref<media::IPin> FirstPin(media::IBaseFilter* filter) {
    com::Ref<media::IEnumPins> pins;
    com::Ref<media::IPin> pin;
    if (com::SUCCEEDED(filter->EnumPins(pins.Put()))) {
        pins->Next(1, pin.Put(), nullptr);
    }
    return pin;
}

// The stream configuration of a filter's first pin.
inline com::Ref<media::IAMStreamConfig> StreamConfigOf(media::IBaseFilter* filter) {
    com::Ref<media::IAMStreamConfig> config;
    if (auto pin = FirstPin(filter)) {
        pin.As(&config);
    }
    return config;
}

// The current format of a filter's first pin.
inline std::optional<media::VideoFormat> CurrentFormat(media::IBaseFilter* filter) {
    media::AM_MEDIA_TYPE* mt = nullptr;
    auto config = StreamConfigOf(filter);
    if (!config || com::FAILED(config->GetFormat(&mt))) {
        return std::nullopt;
    }
    media::VideoFormat format{};
    const bool ok = media::ReadVideoType(*mt, &format);
    media::DeleteMediaType(mt);
    return ok ? std::optional(format) : std::nullopt;
}

// Asks the pin for another size and subtype as the capture graph does: its
// current format with the size and subtype replaced.
inline com::HRESULT RequestFormat(media::IAMStreamConfig* config, media::LONG width,
                                  media::LONG height, const media::GUID& subtype) {
    media::AM_MEDIA_TYPE* mt = nullptr;
    if (com::FAILED(config->GetFormat(&mt))) {
        return com::E_FAIL;
    }
    media::VIDEOINFOHEADER* vih = media::VideoInfoOf(*mt);
    vih->rcSource = vih->rcTarget = win::RECT{0, 0, width, height};
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biSizeImage = 0;
    mt->subtype = subtype;
    const com::HRESULT hr = config->SetFormat(mt);
    media::DeleteMediaType(mt);
    return hr;
}

// Expects a bottom-up RGB24 picture, rows padded to 4, whose pixel (x, y)
// from the top left is blue = b, green = y mod 256, red = x mod 256.
inline void ExpectRamp(const std::vector<std::uint8_t>& bytes, std::size_t width,
                       std::size_t height, std::uint8_t blue) {
    const std::size_t stride = (3 * width + 3) & ~std::size_t{3};
    ASSERT_EQ(bytes.size(), stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &bytes[(height - 1 - y) * stride];
        for (std::size_t x = 0; x < width; ++x) {
            ASSERT_EQ(row[3 * x], blue) << x << "," << y;
            ASSERT_EQ(row[3 * x + 1], y % 256) << x << "," << y;
            ASSERT_EQ(row[3 * x + 2], x % 256) << x << "," << y;
        }
        for (std::size_t i = 3 * width; i < stride; ++i) {
            ASSERT_EQ(row[i], 0) << "padding of row " << y;
        }
    }
}
