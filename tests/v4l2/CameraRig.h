#pragma once
// A V4L2 camera filter made the way the device enumerator makes it (from a
// source of fake devices, which it also searches after a loss), connected
// to a recording sink and running.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/media/internal/V4l2CaptureFilter.h"
#include "tests/v4l2/FakeV4l2Device.h"
#include "tests/v4l2/GraphFixture.h"

class CameraRig : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        m_source = std::make_shared<fake::FakeSource>();
    }
    void TearDown() override {
        if (m_control) {
            m_control->Stop();
        }
        m_filter.Reset();
        GraphTest::TearDown();
    }

    // The camera's filter, from node (already added to the source).
    void MakeFilter(const std::string& node) {
        ASSERT_EQ(media::CV4l2CaptureFilter::Create(m_source->Open(node), L"Fake Camera",
                                                    m_filter.Put(), m_source),
                  com::S_OK);
    }
    void ConnectAndRun(const std::shared_ptr<fake::FakeCamera>& camera) {
        ASSERT_TRUE(com::SUCCEEDED(Connect(m_filter.Get(), {media::MEDIASUBTYPE_RGB24})));
        ASSERT_TRUE(com::SUCCEEDED(m_control->Run()));
        ASSERT_TRUE(camera->WaitFor([](const fake::FakeCamera::Stats& s) { return s.streaming; }));
    }

    // Waits for EC_DEVICE_LOST with the given second parameter (0 lost, 1
    // back), skipping other events; checks that the first names the filter.
    bool WaitForDeviceEvent(media::LONG_PTR param2,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            long code = 0;
            media::LONG_PTR p1 = 0;
            media::LONG_PTR p2 = 0;
            if (m_events->GetEvent(&code, &p1, &p2, 50) != com::S_OK) {
                continue;
            }
            m_events->FreeEventParams(code, p1, p2);
            if (code == media::EC_DEVICE_LOST && p2 == param2) {
                EXPECT_EQ(p1, reinterpret_cast<media::LONG_PTR>(m_filter.Get()));
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<fake::FakeSource> m_source;
    com::Ref<media::IBaseFilter> m_filter;
};
