#pragma once
// The demo's camera: velunor-demo relays its virtual test camera, with the
// pattern and rate of its options, whether or not the machine has real
// cameras (they are left out of the device list). The program itself,
// velunor, keeps the first real camera.
//
// Threads: the main thread, before the main window starts its capture.

#include "app/DemoOptions.h"

namespace velunor {

// Leaves the real cameras out and registers the virtual camera as the only
// video input device.
void InstallDemoCamera(const DemoOptions& options);

}  // namespace velunor
