#pragma once
// Which physical camera a device is, so that a camera that was unplugged is
// found again when it comes back, whatever device number it gets then, and
// never another camera in its place.
//
// Threads: any thread, one device on one thread at a time (the filter's
// rule for its device: the main thread while stopped, the streaming thread
// while streaming).

#include <functional>
#include <memory>
#include <string>

#include "platform/media/v4l2/V4l2Device.h"

namespace media {

// A camera is the same when both its card name and its bus info (the port it
// is plugged into) are.
struct V4l2CameraIdentity {
    std::string card;
    std::string busInfo;
    bool operator==(const V4l2CameraIdentity&) const = default;
};

// The identity of an open device; false when it cannot be queried.
bool ReadCameraIdentity(V4l2Device& device, V4l2CameraIdentity& identity);

// The name of the camera in log lines: its card name, or "camera" when it
// has none.
std::string CameraLogName(const V4l2CameraIdentity& identity);

// Opens the source's nodes one after the other and gives the first that can
// capture video and is the camera `identity` names; null when none is, or
// when keepLooking() turns false between two nodes.
std::unique_ptr<V4l2Device> OpenSameCamera(V4l2DeviceSource& source,
                                           const V4l2CameraIdentity& identity,
                                           const std::function<bool()>& keepLooking);

}  // namespace media
