#pragma once
// The small interface through which the camera filter talks to a V4L2
// device. The real implementation (LibV4l2Device.cpp) is the only code that
// includes libv4l2; tests put a fake device behind the same interface.
//
// Numbers here are the kernel's own values, under names of our own so that
// this header never needs <linux/videodev2.h>.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media {

constexpr std::uint32_t V4l2FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

inline constexpr std::uint32_t kV4l2CapVideoCapture = 0x00000001;
inline constexpr std::uint32_t kV4l2CapStreaming = 0x04000000;
inline constexpr std::uint32_t kV4l2CapDeviceCaps = 0x80000000;
inline constexpr std::uint32_t kV4l2PixBgr24 = V4l2FourCC('B', 'G', 'R', '3');
inline constexpr std::uint32_t kV4l2PixYuyv = V4l2FourCC('Y', 'U', 'Y', 'V');

// What VIDIOC_QUERYCAP tells.
struct V4l2Capability {
    std::string driver;
    std::string card;
    std::string busInfo;
    std::uint32_t capabilities = 0;  // of the whole physical device
    std::uint32_t deviceCaps = 0;    // of this node; valid when capabilities has kV4l2CapDeviceCaps
};

// True when this node can capture video: its own device caps when the driver
// reports them, the device's capabilities otherwise.
bool CanCaptureVideo(const V4l2Capability& caps);

// One answer of VIDIOC_ENUM_FRAMESIZES. A discrete size has min == max and
// step 0; a stepwise or continuous range has the range and its step (1 for
// continuous).
struct V4l2FrameSize {
    std::uint32_t minWidth = 0;
    std::uint32_t maxWidth = 0;
    std::uint32_t stepWidth = 0;
    std::uint32_t minHeight = 0;
    std::uint32_t maxHeight = 0;
    std::uint32_t stepHeight = 0;
    bool IsDiscrete() const { return minWidth == maxWidth && minHeight == maxHeight; }
};

// The capture format (struct v4l2_pix_format, the parts we use).
struct V4l2PixFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = 0;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t sizeImage = 0;
};

// One memory-mapped buffer.
struct V4l2Mapping {
    std::uint32_t index = 0;
    std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

enum class V4l2PollResult { Ready, Timeout, Error };

// An open capture device. Each call returns 0 on success or the errno value
// of the failure (ENODEV and EIO when the device has gone). The camera filter
// calls it from one thread at a time: the main thread while stopped, the
// streaming thread while streaming.
class V4l2Device {
public:
    virtual ~V4l2Device() = default;  // closes the device

    virtual int QueryCapability(V4l2Capability& caps) = 0;
    // The frame sizes offered for a pixel format, in the driver's order.
    virtual int EnumFrameSizes(std::uint32_t pixelFormat, std::vector<V4l2FrameSize>& sizes) = 0;
    virtual int GetFormat(V4l2PixFormat& format) = 0;
    // In: the wanted format; out: what the device will really deliver.
    virtual int SetFormat(V4l2PixFormat& format) = 0;
    // Memory-mapped buffers; count in: wanted, out: granted. 0 frees them.
    virtual int RequestBuffers(std::uint32_t& count) = 0;
    // VIDIOC_QUERYBUF and mmap of buffer index.
    virtual int MapBuffer(std::uint32_t index, V4l2Mapping& mapping) = 0;
    virtual void UnmapBuffer(const V4l2Mapping& mapping) = 0;
    virtual int QueueBuffer(std::uint32_t index) = 0;
    // EAGAIN when no buffer is ready. A buffer the driver flags as damaged
    // (V4L2_BUF_FLAG_ERROR) comes back with bytesUsed 0.
    virtual int DequeueBuffer(std::uint32_t& index, std::uint32_t& bytesUsed) = 0;
    virtual int StreamOn() = 0;
    virtual int StreamOff() = 0;
    // Waits at most timeoutMs for a filled buffer.
    virtual V4l2PollResult Poll(int timeoutMs) = 0;
    // VIDIOC_S_INPUT: the video input to capture from. A device with one
    // input may refuse the call (ENOTTY); that changes nothing.
    virtual int SelectInput(std::uint32_t /*index*/) { return 0; }
};

// Where devices come from: /dev through libv4l2, or a test's fake.
class V4l2DeviceSource {
public:
    virtual ~V4l2DeviceSource() = default;
    // The names of the device nodes present ("video0", "video12"), any order.
    virtual std::vector<std::string> ListNodes() = 0;
    // Opens one node; null when it cannot be opened.
    virtual std::unique_ptr<V4l2Device> Open(const std::string& node) = 0;
};

// The real devices under /dev.
std::shared_ptr<V4l2DeviceSource> SystemV4l2DeviceSource();

// The source the device enumerator uses: the system's unless a test has
// replaced it. SetV4l2DeviceSource(nullptr) restores the system's. Thread-safe.
std::shared_ptr<V4l2DeviceSource> CurrentV4l2DeviceSource();
void SetV4l2DeviceSource(std::shared_ptr<V4l2DeviceSource> source);

// One capture-capable device as the enumerator lists it.
struct V4l2CameraInfo {
    std::string node;          // "video2"
    unsigned number = 0;       // 2
    std::string friendlyName;  // the card name, or the node's name if the card has none
};

// The nodes named video<number> that can capture video, in increasing
// device-number order (video2 before video10). Nodes that cannot be opened or
// queried, or cannot capture, are left out.
std::vector<V4l2CameraInfo> ListV4l2Cameras(V4l2DeviceSource& source);

}  // namespace media
