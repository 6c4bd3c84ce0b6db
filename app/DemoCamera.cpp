/*
 * Turns the demo options into the virtual camera's settings and registers it.
 */
#include "app/DemoCamera.h"

#include "platform/media/DeviceEnum.h"
#include "platform/media/VirtualCamera.h"

namespace velunor {

void InstallDemoCamera(const DemoOptions& options) {
    // The main window opens device number 1, which could otherwise be a real camera.
    media::SetRealCamerasEnabled(false);
    media::VirtualCameraOptions camera;
    camera.pattern = options.ramp ? media::Pattern::Ramp : media::Pattern::Bars;
    camera.fps = options.fps;
    media::RegisterVirtualCamera(camera);
}

}  // namespace velunor
