// velunor-demo's camera: its virtual camera with the pattern asked for, even
// on a machine that has a real camera; the program itself takes the real one.

#include <gtest/gtest.h>

#include <memory>

#include "app/DemoCamera.h"
#include "capture/CaptureGraph.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"
#include "platform/media/internal/V4l2CaptureFilter.h"
#include "tests/v4l2/FakeV4l2Device.h"

namespace {

// The class of the filter the capture graph takes as its first device.
com::CLSID FirstDeviceClass() {
    velunor::CCaptureGraph graph;
    com::CLSID clsid{};
    EXPECT_TRUE(graph.Start(320, 240, 0, 1));
    if (graph.m_pCapture) {
        graph.m_pCapture->GetClassID(&clsid);
    }
    return clsid;
}

TEST(DemoCamera, TheVirtualCameraIsTakenEvenWithARealOne) {
    com::CoInitialize();
    media::RegisterSystemClasses();
    auto source = std::make_shared<fake::FakeSource>();
    source->Add("video0", std::make_shared<fake::FakeCamera>("Real Cam"));
    media::SetV4l2DeviceSource(source);
    media::SetRealCamerasEnabled(true);
    media::UnregisterVirtualCameras();

    EXPECT_EQ(FirstDeviceClass(), media::CLSID_V4l2Camera) << "velunor: the real camera";

    velunor::DemoOptions options;
    options.ramp = true;
    options.fps = 12;
    velunor::InstallDemoCamera(options);
    EXPECT_EQ(FirstDeviceClass(), media::CLSID_VirtualCamera);
    const auto cameras = media::RegisteredVirtualCameras();
    ASSERT_EQ(cameras.size(), 1U);
    EXPECT_EQ(cameras[0]->Options().pattern, media::Pattern::Ramp);
    EXPECT_EQ(cameras[0]->Options().fps, 12);

    media::UnregisterVirtualCameras();
    media::SetRealCamerasEnabled(true);
    media::SetV4l2DeviceSource(nullptr);
    com::CoUninitialize();
}

}  // namespace
