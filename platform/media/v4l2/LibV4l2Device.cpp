// The real V4L2 devices, through libv4l2 (which converts from YUYV, MJPEG and
// the other camera formats to BGR24 on request). The only file that includes
// libv4l2 and the kernel's V4L2 header.

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/media/v4l2/V4l2Device.h"

namespace media {

namespace {

// The header spells these values out by hand so that it needs no kernel header. Here both are
// visible, so a value that differs stops the build instead of sending a wrong bit or pixel format
// to the driver.
static_assert(kV4l2CapVideoCapture == V4L2_CAP_VIDEO_CAPTURE);
static_assert(kV4l2CapStreaming == V4L2_CAP_STREAMING);
static_assert(kV4l2CapDeviceCaps == V4L2_CAP_DEVICE_CAPS);
static_assert(kV4l2PixBgr24 == V4L2_PIX_FMT_BGR24);
static_assert(kV4l2PixYuyv == V4L2_PIX_FMT_YUYV);

// Turns a fixed-size text field of the kernel into a string. The search for the zero byte is
// bounded by size, so a field filled to its end is not read past: "Cam" followed by zeros gives
// length 3, while 32 bytes without a zero give length 32.
std::string FixedString(const __u8* text, std::size_t size) {
    const void* end = std::memchr(text, 0, size);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const __u8*>(end) - text) : size;
    return std::string(reinterpret_cast<const char*>(text), length);
}

// Owns one descriptor that libv4l2 has taken on, and closes it through libv4l2 in the destructor.
// Copying is deleted because two objects would close the same descriptor. The calls go through
// Ioctl, apart from mapping, unmapping and Poll, and pass errno values back to the caller.
class LibV4l2Device final : public V4l2Device {
public:
    explicit LibV4l2Device(int fd) : fd_(fd) {}
    ~LibV4l2Device() override { v4l2_close(fd_); }
    LibV4l2Device(const LibV4l2Device&) = delete;
    LibV4l2Device& operator=(const LibV4l2Device&) = delete;

    int QueryCapability(V4l2Capability& caps) override {
        v4l2_capability raw{};
        if (const int error = Ioctl(VIDIOC_QUERYCAP, &raw)) {
            return error;
        }
        caps.driver = FixedString(raw.driver, sizeof raw.driver);
        caps.card = FixedString(raw.card, sizeof raw.card);
        caps.busInfo = FixedString(raw.bus_info, sizeof raw.bus_info);
        caps.capabilities = raw.capabilities;
        caps.deviceCaps = raw.device_caps;
        return 0;
    }

    // Asks for index 0, 1, 2 and so on until the driver answers EINVAL, which is the normal end
    // and gives 0. A format the driver rejects at index 0 therefore looks like success with an
    // empty list. After any other error, sizes keeps the entries read so far.
    int EnumFrameSizes(std::uint32_t pixelFormat, std::vector<V4l2FrameSize>& sizes) override {
        sizes.clear();
        for (std::uint32_t index = 0;; ++index) {
            v4l2_frmsizeenum raw{};
            raw.index = index;
            raw.pixel_format = pixelFormat;
            if (const int error = Ioctl(VIDIOC_ENUM_FRAMESIZES, &raw)) {
                return error == EINVAL ? 0 : error;  // EINVAL ends the list
            }
            V4l2FrameSize size;
            if (raw.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                // The steps stay at their default 0, which marks a single size.
                size.minWidth = size.maxWidth = raw.discrete.width;
                size.minHeight = size.maxHeight = raw.discrete.height;
            } else {
                size.minWidth = raw.stepwise.min_width;
                size.maxWidth = raw.stepwise.max_width;
                size.stepWidth =
                    raw.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : raw.stepwise.step_width;
                size.minHeight = raw.stepwise.min_height;
                size.maxHeight = raw.stepwise.max_height;
                size.stepHeight =
                    raw.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : raw.stepwise.step_height;
                sizes.push_back(size);
                return 0;  // a range is the only answer
            }
            sizes.push_back(size);
        }
    }

    int GetFormat(V4l2PixFormat& format) override {
        v4l2_format raw{};
        raw.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (const int error = Ioctl(VIDIOC_G_FMT, &raw)) {
            return error;
        }
        Copy(raw.fmt.pix, format);
        return 0;
    }

    // The driver may change the request to something it can do and still report success, so the
    // result is copied back over format. A caller must compare width, height and pixelFormat
    // afterwards, and take the row length from bytesPerLine, before relying on them.
    int SetFormat(V4l2PixFormat& format) override {
        v4l2_format raw{};
        raw.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        raw.fmt.pix.width = format.width;
        raw.fmt.pix.height = format.height;
        raw.fmt.pix.pixelformat = format.pixelFormat;
        raw.fmt.pix.field = V4L2_FIELD_ANY;
        if (const int error = Ioctl(VIDIOC_S_FMT, &raw)) {
            return error;
        }
        Copy(raw.fmt.pix, format);
        return 0;
    }

    int RequestBuffers(std::uint32_t& count) override {
        v4l2_requestbuffers raw{};
        raw.count = count;
        raw.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        raw.memory = V4L2_MEMORY_MMAP;
        if (const int error = Ioctl(VIDIOC_REQBUFS, &raw)) {
            return error;
        }
        // The driver may grant another number than was asked for, so the caller has to map and
        // queue by this count, not by its own.
        count = raw.count;
        return 0;
    }

    // VIDIOC_QUERYBUF supplies the length and the offset that mmap needs, so RequestBuffers must
    // have succeeded first. The mapping is filled in only at the end: after a failure a default
    // one still has null data, which UnmapBuffer ignores.
    int MapBuffer(std::uint32_t index, V4l2Mapping& mapping) override {
        v4l2_buffer raw = Buffer(index);
        if (const int error = Ioctl(VIDIOC_QUERYBUF, &raw)) {
            return error;
        }
        void* data =
            v4l2_mmap(nullptr, raw.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, raw.m.offset);
        if (data == MAP_FAILED) {
            return errno;
        }
        mapping.index = index;
        mapping.data = static_cast<std::uint8_t*>(data);
        mapping.length = raw.length;
        return 0;
    }

    void UnmapBuffer(const V4l2Mapping& mapping) override {
        if (mapping.data) {
            v4l2_munmap(mapping.data, mapping.length);
        }
    }

    int QueueBuffer(std::uint32_t index) override {
        v4l2_buffer raw = Buffer(index);
        return Ioctl(VIDIOC_QBUF, &raw);
    }

    // The descriptor is opened non-blocking, so this returns EAGAIN instead of waiting when no
    // buffer is filled. On success the buffer belongs to the caller until QueueBuffer gives it
    // back, also when bytesUsed is 0; otherwise the driver runs out of buffers.
    int DequeueBuffer(std::uint32_t& index, std::uint32_t& bytesUsed) override {
        v4l2_buffer raw = Buffer(0);
        if (const int error = Ioctl(VIDIOC_DQBUF, &raw)) {
            return error;
        }
        index = raw.index;
        // A frame the driver flags as damaged (incomplete, as a webcam's
        // driver marks a frame it lost data of) counts as empty: skipped.
        bytesUsed = (raw.flags & V4L2_BUF_FLAG_ERROR) != 0 ? 0 : raw.bytesused;
        return 0;
    }

    int StreamOn() override {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return Ioctl(VIDIOC_STREAMON, &type);
    }

    int StreamOff() override {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return Ioctl(VIDIOC_STREAMOFF, &type);
    }

    V4l2PollResult Poll(int timeoutMs) override {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0) {
            // A signal counts as a timeout and is not retried, so the wait can end before
            // timeoutMs; the caller simply polls again.
            return errno == EINTR ? V4l2PollResult::Timeout : V4l2PollResult::Error;
        }
        if (ready == 0) {
            return V4l2PollResult::Timeout;
        }
        // Tested before Ready because an error flag can be set together with POLLIN. V4L2 also
        // raises POLLERR when streaming has not been started, so Poll is meaningful only after
        // StreamOn.
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return V4l2PollResult::Error;
        }
        return V4l2PollResult::Ready;
    }

    int SelectInput(std::uint32_t index) override {
        int input = static_cast<int>(index);
        return Ioctl(VIDIOC_S_INPUT, &input);
    }

private:
    // The zeroed request shared by the query, queue and dequeue calls. Type and memory must agree
    // with what RequestBuffers passed; for a dequeue the index is only a placeholder that the
    // driver overwrites.
    static v4l2_buffer Buffer(std::uint32_t index) {
        v4l2_buffer raw{};
        raw.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        raw.memory = V4L2_MEMORY_MMAP;
        raw.index = index;
        return raw;
    }

    static void Copy(const v4l2_pix_format& from, V4l2PixFormat& to) {
        to.width = from.width;
        to.height = from.height;
        to.pixelFormat = from.pixelformat;
        to.bytesPerLine = from.bytesperline;
        to.sizeImage = from.sizeimage;
    }

    // 0, or the errno of the failure; retried when a signal interrupts it.
    int Ioctl(unsigned long request, void* argument) {
        for (;;) {
            if (v4l2_ioctl(fd_, request, argument) != -1) {
                return 0;
            }
            if (errno != EINTR) {
                return errno;
            }
        }
    }

    int fd_;
};

class SystemSource final : public V4l2DeviceSource {
public:
    std::vector<std::string> ListNodes() override {
        std::vector<std::string> nodes;
        DIR* dir = ::opendir("/dev");
        if (!dir) {
            return nodes;
        }
        // The order is whatever readdir yields, and only the prefix is tested, so a name such as
        // "video-x" passes too. ListV4l2Cameras does the number check and the sorting.
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, "video", 5) == 0) {
                nodes.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        return nodes;
    }

    std::unique_ptr<V4l2Device> Open(const std::string& node) override {
        const std::string path = "/dev/" + node;
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        // libv4l2 writes its own lines to stderr for a node that does not
        // answer VIDIOC_QUERYCAP (one still being set up, say): ask first,
        // so that such a node is skipped without a word, as any node that
        // cannot be used is.
        v4l2_capability probe{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &probe) != 0) {
            ::close(fd);
            return nullptr;
        }
        // On success libv4l2 takes charge of the descriptor, and v4l2_close in the device's
        // destructor releases it. On failure it is still ours and is closed here. Flags of 0 leave
        // libv4l2's format conversion enabled, which BGR24 from a YUYV or MJPEG camera depends on.
        const int wrapped = v4l2_fd_open(fd, 0);
        if (wrapped < 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<LibV4l2Device>(wrapped);
    }
};

}  // namespace

std::shared_ptr<V4l2DeviceSource> SystemV4l2DeviceSource() {
    // Made once, on the first call, even when several threads arrive together; later callers share
    // the same object.
    static const std::shared_ptr<V4l2DeviceSource> source = std::make_shared<SystemSource>();
    return source;
}

}  // namespace media
