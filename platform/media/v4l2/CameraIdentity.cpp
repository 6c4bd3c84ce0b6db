/*
 * Recognises a camera by its card name and bus info. ReadCameraIdentity records the pair from an
 * open device, and OpenSameCamera later compares it with each node's fresh answer. The node name
 * plays no part in the match.
 */
#include "platform/media/v4l2/CameraIdentity.h"

namespace media {

bool ReadCameraIdentity(V4l2Device& device, V4l2CameraIdentity& identity) {
    V4l2Capability caps;
    if (device.QueryCapability(caps) != 0) {
        return false;
    }
    identity = V4l2CameraIdentity{caps.card, caps.busInfo};
    return true;
}

std::string CameraLogName(const V4l2CameraIdentity& identity) {
    return identity.card.empty() ? std::string("camera") : identity.card;
}

std::unique_ptr<V4l2Device> OpenSameCamera(V4l2DeviceSource& source,
                                           const V4l2CameraIdentity& identity,
                                           const std::function<bool()>& keepLooking) {
    for (const std::string& node : source.ListNodes()) {
        if (!keepLooking()) {
            return nullptr;
        }
        std::unique_ptr<V4l2Device> device = source.Open(node);
        V4l2Capability caps;
        if (!device || device->QueryCapability(caps) != 0 || !CanCaptureVideo(caps)) {
            continue;
        }
        // Both strings must match: the same model on another port differs in busInfo, and its
        // device is closed as the loop moves on.
        if (V4l2CameraIdentity{caps.card, caps.busInfo} == identity) {
            return device;
        }
    }
    return nullptr;
}

}  // namespace media
