#pragma once
// The virtual test camera: a device of the layer's own that the device
// enumerator lists (after the real cameras) only where a program registers
// it, as the demo and the tests do.
//
// It offers RGB24 at 320x240 and 640x480 (or, with yuy2Only, only YUY2 at
// those sizes) at options.fps frames a second, on a streaming thread of its
// own with an absolute schedule: frame n (0 for the first after Run) is due
// at stream time n / fps and is stamped [n / fps, (n + 1) / fps).
//
// A registered camera (VirtualCamera) holds the options and the fault modes;
// every filter bound from it (a fresh one for each BindToObject) shares
// them. The fault modes can be set from any thread, while running or not.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/FilterInterfaces.h"
#include "platform/media/Pattern.h"

namespace media {

// Ours: the class of the virtual camera's filter.
inline constexpr com::CLSID CLSID_VirtualCamera =
    MakeGuid("{3D8F6B21-9C4E-4A57-8E13-B07C2A5D91F4}");

struct VirtualCameraOptions {
    Pattern pattern = Pattern::Ramp;
    int fps = 30;  // 1 to 1000; others are brought into that range
    bool yuy2Only = false;
    std::wstring friendlyName = L"Velunor Test Camera";
    // Called on the streaming thread for each frame made, with its number
    // and the moment it was made (just before it is delivered). Optional.
    std::function<void(std::uint64_t frame, std::chrono::steady_clock::time_point made)> onFrame;
};

class VirtualCamera {
public:
    explicit VirtualCamera(VirtualCameraOptions options);
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    const VirtualCameraOptions& Options() const { return m_Options; }

    // Fault modes.
    // While set, no frames are made; afterwards frames go on, numbered on,
    // with the schedule moved to start again at once.
    void SetStalled(bool stalled) { m_bStalled = stalled; }
    // While set, each sample's data length is half a frame.
    void SetShortSamples(bool shortSamples) { m_bShortSamples = shortSamples; }
    // The next frame comes at this size, as a sample carrying the new media
    // type. False for a size the camera does not offer.
    bool ChangeFormat(LONG width, LONG height);
    // The camera is unplugged: a running stream ends with EndOfStream and
    // EC_DEVICE_LOST, a later one ends so at once, and the enumerator no
    // longer lists it. For good.
    void Disappear() { m_bGone = true; }
    bool IsGone() const { return m_bGone; }

    // When frame n of the newest run was made; nullopt when it was not made
    // (yet), or is older than the last kFramesKept frames.
    std::optional<std::chrono::steady_clock::time_point> FrameCreatedAt(std::uint64_t n) const;
    // The moment frame n's time stamp names (its start time, on the steady
    // clock): when a real camera would have captured it, before it was drawn.
    // nullopt as for FrameCreatedAt.
    std::optional<std::chrono::steady_clock::time_point> FrameCapturedAt(std::uint64_t n) const;
    // Frames made in the newest run.
    std::uint64_t FramesMade() const;

    static constexpr std::size_t kFramesKept = 4096;

    // For the camera's filter (the streaming thread).
    bool Stalled() const { return m_bStalled; }
    bool ShortSamples() const { return m_bShortSamples; }
    std::optional<std::pair<LONG, LONG>> TakeFormatChange();
    void BeginRun();
    void RecordFrame(std::uint64_t n, std::chrono::steady_clock::time_point made,
                     std::chrono::steady_clock::time_point captured);

private:
    const VirtualCameraOptions m_Options;
    std::atomic<bool> m_bStalled{false};
    std::atomic<bool> m_bShortSamples{false};
    std::atomic<bool> m_bGone{false};

    mutable std::mutex m_Mutex;  // guards the members below; a leaf lock
    std::optional<std::pair<LONG, LONG>> m_FormatChange;
    struct Made {
        std::uint64_t frame;
        std::chrono::steady_clock::time_point at;
        std::chrono::steady_clock::time_point captured;
    };
    std::vector<Made> m_Made;  // ring of kFramesKept, by frame mod kFramesKept
    std::uint64_t m_nFramesMade = 0;
};

// Registers a camera for the device enumerator; listed after the real
// cameras, in the order registered. Any thread.
std::shared_ptr<VirtualCamera> RegisterVirtualCamera(VirtualCameraOptions options = {});
// Forgets every registered camera (filters already made keep working).
void UnregisterVirtualCameras();
// The registered cameras, in order.
std::vector<std::shared_ptr<VirtualCamera>> RegisteredVirtualCameras();

// A new filter for the camera; one reference for the caller.
HRESULT CreateVirtualCameraFilter(std::shared_ptr<VirtualCamera> camera, IBaseFilter** out);

}  // namespace media
