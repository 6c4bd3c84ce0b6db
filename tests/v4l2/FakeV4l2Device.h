#pragma once
// A scripted V4L2 device for driving the camera filter without hardware.
//
// A FakeCamera is the device's state, shared by the test and every
// FakeV4l2Device opened on it. The test pushes events (a frame, a poll
// error, a DQBUF failure); Poll waits for the next one for at most its time
// limit, as a real device would, so an idle camera does not spin. All
// members are guarded by the camera's mutex; the streaming thread and the
// test thread both use it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/v4l2/V4l2Device.h"

namespace fake {

struct Size {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const Size&) const = default;
};

enum class EventKind { Frame, PollError, DequeueError };

struct Event {
    EventKind kind = EventKind::Frame;
    int error = 0;  // for DequeueError
};

class FakeCamera {
public:
    explicit FakeCamera(std::string card = "Fake Camera",
                        std::uint32_t caps = media::kV4l2CapVideoCapture |
                                             media::kV4l2CapStreaming);

    // Configuration, before the camera is opened.
    std::uint32_t capabilities;
    std::uint32_t deviceCaps = 0;
    std::string card;
    std::string busInfo = "usb-0000:00:14.0-1";
    std::vector<media::V4l2FrameSize> sizes;  // what ENUM_FRAMESIZES lists
    // The sizes SetFormat grants; any other request gets the first of them.
    std::vector<Size> grantable{{320, 240}, {640, 480}};
    bool failOpen = false;
    // REQBUFS for buffers fails with this (EBUSY: another program holds the
    // camera), 0 for none.
    int requestBuffersError = 0;

    // Streaming script.
    void Push(Event event);
    void PushFrames(int count);
    // Pulls the cable: from now on every call on a device of this camera
    // fails with ENODEV and poll reports an error, as for a camera that is
    // gone (its node may stay until it is removed from the source).
    void Unplug();

    // Observations.
    struct Stats {
        int queued = 0;
        int dequeued = 0;
        int outstandingAtStreamOff = -1;  // dequeued but not requeued when STREAMOFF came
        int polls = 0;
        int pollTimeouts = 0;
        bool streaming = false;
        int mappedBuffers = 0;
        std::uint32_t requestedBuffers = 0;
        Size format{320, 240};
        std::uint32_t pixelFormat = media::kV4l2PixBgr24;
    };
    Stats Snapshot();
    // Waits (bounded) until fn(stats) holds.
    template <typename Fn>
    bool WaitFor(Fn fn, int limitMs = 3000) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                                 [&] { return fn(stats_); });
    }

private:
    friend class FakeV4l2Device;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    Stats stats_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> readyQueue_;  // queued buffers, in order
    std::uint64_t frameNumber_ = 0;
    bool unplugged_ = false;
};

// A top-down BGR24 test picture, frame n: pixel (x, y) is B = n, G = y, R = x
// (all mod 256), rows of bytesPerLine = 3 x width.
std::vector<std::uint8_t> FakePicture(std::uint32_t width, std::uint32_t height, std::uint64_t n);

class FakeV4l2Device final : public media::V4l2Device {
public:
    explicit FakeV4l2Device(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {}
    int QueryCapability(media::V4l2Capability& caps) override;
    int EnumFrameSizes(std::uint32_t pixelFormat,
                       std::vector<media::V4l2FrameSize>& sizes) override;
    int GetFormat(media::V4l2PixFormat& format) override;
    int SetFormat(media::V4l2PixFormat& format) override;
    int RequestBuffers(std::uint32_t& count) override;
    int MapBuffer(std::uint32_t index, media::V4l2Mapping& mapping) override;
    void UnmapBuffer(const media::V4l2Mapping& mapping) override;
    int QueueBuffer(std::uint32_t index) override;
    int DequeueBuffer(std::uint32_t& index, std::uint32_t& bytesUsed) override;
    int StreamOn() override;
    int StreamOff() override;
    media::V4l2PollResult Poll(int timeoutMs) override;

private:
    std::shared_ptr<FakeCamera> camera_;
};

// Devices by node name, listed in the order they were added.
class FakeSource final : public media::V4l2DeviceSource {
public:
    std::shared_ptr<FakeCamera> Add(const std::string& node, std::shared_ptr<FakeCamera> camera);
    void Remove(const std::string& node);
    // How many times Open was called, successful or not.
    int Opens();
    std::vector<std::string> ListNodes() override;
    std::unique_ptr<media::V4l2Device> Open(const std::string& node) override;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<FakeCamera>>> nodes_;
    int opens_ = 0;
};

}  // namespace fake
