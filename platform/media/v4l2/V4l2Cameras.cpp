/*
 * Chooses the device source in use and lists the cameras it offers. The listing first reduces node
 * names to numbered ones and sorts them, then opens each in turn to ask what it is. Each device is
 * closed again before the next is opened, so the result holds descriptions only.
 */
#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "platform/media/v4l2/V4l2Device.h"

namespace media {

namespace {

std::mutex g_sourceLock;                     // guards g_source
std::shared_ptr<V4l2DeviceSource> g_source;  // null: the system's

// The whole rest of the name must be a number that fits: "video12" gives 12, while "video",
// "video2x" and an overflowing number give nothing.
std::optional<unsigned> NodeNumber(const std::string& node) {
    constexpr std::string_view prefix = "video";
    if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const char* first = node.data() + prefix.size();
    const char* last = node.data() + node.size();
    unsigned number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

bool CanCaptureVideo(const V4l2Capability& caps) {
    const std::uint32_t bits =
        (caps.capabilities & kV4l2CapDeviceCaps) != 0 ? caps.deviceCaps : caps.capabilities;
    return (bits & kV4l2CapVideoCapture) != 0;
}

std::shared_ptr<V4l2DeviceSource> CurrentV4l2DeviceSource() {
    std::lock_guard guard(g_sourceLock);
    // The caller gets its own reference, so a source replaced meanwhile lives on until its users
    // let go.
    return g_source ? g_source : SystemV4l2DeviceSource();
}

void SetV4l2DeviceSource(std::shared_ptr<V4l2DeviceSource> source) {
    std::lock_guard guard(g_sourceLock);
    g_source = std::move(source);
}

std::vector<V4l2CameraInfo> ListV4l2Cameras(V4l2DeviceSource& source) {
    std::vector<V4l2CameraInfo> nodes;
    for (const std::string& node : source.ListNodes()) {
        if (const auto number = NodeNumber(node)) {
            nodes.push_back(V4l2CameraInfo{node, *number, {}});
        }
    }
    // Compares numbers, not names, since as text "video10" would come before "video2".
    std::sort(nodes.begin(), nodes.end(),
              [](const V4l2CameraInfo& a, const V4l2CameraInfo& b) { return a.number < b.number; });

    std::vector<V4l2CameraInfo> cameras;
    for (V4l2CameraInfo& info : nodes) {
        std::unique_ptr<V4l2Device> device = source.Open(info.node);
        V4l2Capability caps;
        if (!device || device->QueryCapability(caps) != 0 || !CanCaptureVideo(caps)) {
            continue;
        }
        info.friendlyName = caps.card.empty() ? info.node : caps.card;
        cameras.push_back(std::move(info));
    }
    return cameras;
}

}  // namespace media
