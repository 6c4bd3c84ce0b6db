#pragma once
// For a test's fixture: COM on the main thread, the media classes, and the
// virtual test camera with its exact ramp (or another pattern) as the only
// video device, for the object's life. Declare it before the capture graph it feeds, so that the
// graph goes first. Main thread.

#include <memory>

#include "platform/com/HResult.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"

namespace testkit {

class RampCamera {
public:
    explicit RampCamera(int fps, media::Pattern pattern = media::Pattern::Ramp)
        : com_(com::CoInitialize()) {
        media::RegisterSystemClasses();
        media::SetRealCamerasEnabled(false);
        media::VirtualCameraOptions options;
        options.pattern = pattern;
        options.fps = fps;
        camera_ = media::RegisterVirtualCamera(options);
    }
    ~RampCamera() {
        media::UnregisterVirtualCameras();
        media::SetRealCamerasEnabled(true);
        if (com::SUCCEEDED(com_)) {
            com::CoUninitialize();
        }
    }
    RampCamera(const RampCamera&) = delete;
    RampCamera& operator=(const RampCamera&) = delete;

    bool ComReady() const { return com::SUCCEEDED(com_); }
    media::VirtualCamera& operator*() const { return *camera_; }
    media::VirtualCamera* operator->() const { return camera_.get(); }

private:
    com::HRESULT com_;
    std::shared_ptr<media::VirtualCamera> camera_;
};

}  // namespace testkit
