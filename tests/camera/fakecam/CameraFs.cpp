#define FUSE_USE_VERSION 312
// The driver's side of the V4L2 calls, so the one file of the test camera
// that includes the kernel's V4L2 header.
#include "tests/camera/fakecam/CameraFs.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/camera/fakecam/Modes.h"
#include "tests/camera/fakecam/Picture.h"

namespace fakecam {

namespace {

static_assert(kYuyv == V4L2_PIX_FMT_YUYV && kMjpeg == V4L2_PIX_FMT_MJPEG &&
              kBgr24 == V4L2_PIX_FMT_BGR24);

constexpr fuse_ino_t kRootIno = 1;
constexpr fuse_ino_t kControlIno = 2;
constexpr fuse_ino_t kStatusIno = 3;
constexpr fuse_ino_t kFirstCameraIno = 100;
// Room for every buffer of every format; reads past the buffers give zeros.
constexpr off_t kCameraFileBytes = off_t{256} << 20;
constexpr std::uint32_t kMaxBuffers = 8;
constexpr std::uint32_t kPage = 4096;

struct Buffer {
    off_t offset = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;
    std::uint32_t used = 0;
    enum State { Dequeued, Queued, Filling, Done } state = Dequeued;
    std::uint32_t sequence = 0;
    timeval stamp{};
    bool error = false;  // the frame came in incomplete
};

struct Handle;

struct Camera {
    unsigned id = 0;
    fuse_ino_t ino = 0;
    Mode mode;
    std::string card;
    std::string busInfo;
    unsigned number = 0;
    bool gone = false;
    std::uint32_t pixelFormat = 0;
    Size size;
    std::uint32_t input = 0;
    Handle* owner = nullptr;  // the open file that holds the buffers
    std::vector<Buffer> buffers;
    std::deque<std::uint32_t> queued;  // in queueing order
    std::deque<std::uint32_t> done;    // in filling order
    bool streaming = false;
    std::uint32_t sequence = 0;
    std::uint32_t delivered = 0;
    std::uint64_t ticks = 0;
    std::set<Handle*> handles;
    std::thread frames;
    bool stopFrames = false;
    std::condition_variable wake;
};

struct Handle {
    std::shared_ptr<Camera> camera;  // null for the control and status files
    fuse_pollhandle* poll = nullptr;
    std::string text;  // the status file's contents, taken at open
};

std::uint32_t BytesPerLine(std::uint32_t pixelFormat, std::uint32_t width) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return 2 * width;
        case V4L2_PIX_FMT_BGR24:
            return 3 * width;
        default:
            return 0;
    }
}

std::uint32_t ImageBytes(std::uint32_t pixelFormat, Size size) {
    const std::uint32_t line = BytesPerLine(pixelFormat, size.width);
    return line ? line * size.height : size.width * size.height * 2;  // room for any JPEG
}

std::string FourCC(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xff);
    }
    return text;
}

void CopyText(std::uint8_t* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

const Format* FindFormat(const Camera& camera, std::uint32_t pixelFormat) {
    for (const Format& format : camera.mode.formats) {
        if (format.pixelFormat == pixelFormat) {
            return &format;
        }
    }
    return nullptr;
}

// What a driver does with a requested format: its own format when the
// wanted one is not offered, and the nearest size it has.
void Negotiate(const Camera& camera, v4l2_pix_format& pix) {
    const Format* format = FindFormat(camera, pix.pixelformat);
    if (!format) {
        format = &camera.mode.formats.front();
    }
    Size best = format->sizes.front();
    std::int64_t bestDistance = -1;
    for (const Size& s : format->sizes) {
        const std::int64_t distance = std::llabs(std::int64_t{s.width} - pix.width) +
                                      std::llabs(std::int64_t{s.height} - pix.height);
        if (bestDistance < 0 || distance < bestDistance) {
            best = s;
            bestDistance = distance;
        }
    }
    pix.pixelformat = format->pixelFormat;
    pix.width = best.width;
    pix.height = best.height;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = BytesPerLine(pix.pixelformat, best.width);
    pix.sizeimage = ImageBytes(pix.pixelformat, best);
    pix.colorspace =
        pix.pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
    pix.priv = 0;
    pix.flags = 0;
    pix.ycbcr_enc = 0;
    pix.quantization = 0;
    pix.xfer_func = 0;
}

void FillBuffer(const Camera& camera, std::uint32_t index, v4l2_buffer& out) {
    const Buffer& b = camera.buffers[index];
    out = v4l2_buffer{};
    out.index = index;
    out.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    out.memory = V4L2_MEMORY_MMAP;
    out.m.offset = static_cast<std::uint32_t>(b.offset);
    out.length = b.length;
    out.field = V4L2_FIELD_NONE;
    out.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (b.state == Buffer::Queued || b.state == Buffer::Filling) {
        out.flags |= V4L2_BUF_FLAG_QUEUED;
    } else if (b.state == Buffer::Done) {
        out.flags |= V4L2_BUF_FLAG_DONE;
    }
    if (b.error) {
        out.flags |= V4L2_BUF_FLAG_ERROR;
    }
    out.bytesused = b.state == Buffer::Done ? b.used : 0;
    out.sequence = b.sequence;
    out.timestamp = b.stamp;
}

// The bytes of one frame as the camera sends them. A frame that came in
// incomplete sets `incomplete` (the driver flags it V4L2_BUF_FLAG_ERROR, as
// uvcvideo does); garbage is not flagged: the driver cannot tell.
std::vector<std::uint8_t> RenderFrame(std::uint32_t pixelFormat, Size size, std::uint32_t frame,
                                      int input, Behaviour behaviour, bool& incomplete) {
    incomplete = false;
    const int w = static_cast<int>(size.width);
    const int h = static_cast<int>(size.height);
    const std::vector<std::uint8_t> rgb = ScenePicture(w, h, frame, input);
    switch (pixelFormat) {
        case V4L2_PIX_FMT_BGR24:
            return ToBgr24(rgb);
        case V4L2_PIX_FMT_YUYV:
            return ToYuyv(rgb, w, h);
        default:
            break;
    }
    std::vector<std::uint8_t> jpeg = ToJpeg(rgb, w, h);
    if (behaviour == Behaviour::Corrupt && frame % 10 == 5) {
        if (frame % 20 == 5) {
            jpeg.resize(jpeg.size() / 3);  // cut short
            incomplete = true;
        } else {
            std::uint32_t state = frame * 2654435761u;  // garbage after the first 64 bytes
            for (std::size_t i = 64; i < jpeg.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                jpeg[i] = static_cast<std::uint8_t>(state >> 24);
            }
        }
    }
    return jpeg;
}

}  // namespace

class CameraFs::Impl {
public:
    fuse_session* m_session = nullptr;
    std::string m_devDir;
    std::thread m_loop;
    bool m_mounted = false;

    std::mutex m_lock;                                        // guards everything below
    std::map<fuse_ino_t, std::shared_ptr<Camera>> m_cameras;  // every camera ever plugged
    unsigned m_nextId = 1;

    static Impl& Of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

    std::shared_ptr<Camera> Find(fuse_ino_t ino) {
        const auto it = m_cameras.find(ino);
        return it == m_cameras.end() ? nullptr : it->second;
    }

    std::shared_ptr<Camera> AtNumber(unsigned number) {
        for (auto& [ino, camera] : m_cameras) {
            if (!camera->gone && camera->number == number) {
                return camera;
            }
        }
        return nullptr;
    }

    static std::string FileName(const Camera& camera) { return "cam" + std::to_string(camera.id); }
    std::string NodePath(unsigned number) const {
        return m_devDir + "/video" + std::to_string(number);
    }

    // --- control ---------------------------------------------------------

    std::string Command(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb.empty()) {
            return {};
        }
        if (verb == "reset") {
            std::vector<unsigned> numbers;
            {
                std::lock_guard hold(m_lock);
                for (auto& [ino, camera] : m_cameras) {
                    if (!camera->gone) {
                        numbers.push_back(camera->number);
                    }
                }
            }
            for (unsigned n : numbers) {
                Unplug(n);
            }
            return {};
        }
        unsigned number = 0;
        if (verb == "unplug") {
            if (!(words >> number)) {
                return "unplug: which number?";
            }
            return Unplug(number);
        }
        if (verb != "plug") {
            return "unknown command: " + verb;
        }
        std::string modeName;
        if (!(words >> modeName >> number)) {
            return "plug: mode and number wanted";
        }
        const std::optional<Mode> mode = FindMode(modeName);
        if (!mode) {
            return "plug: no mode " + modeName;
        }
        std::string card = mode->card;
        std::string bus = mode->busInfo;
        std::string option;
        while (words >> option) {
            if (option.rfind("card=", 0) == 0) {
                card = option.substr(5);
            } else if (option.rfind("bus=", 0) == 0) {
                bus = option.substr(4);
            } else {
                return "plug: unknown option " + option;
            }
        }
        std::replace(card.begin(), card.end(), '_', ' ');
        if (mode->metadata) {
            // A UVC camera's two nodes: video capture, then metadata. Here the
            // metadata node comes first, as some drivers order them.
            if (std::string error = Plug(*mode, number, card, bus); !error.empty()) {
                return error;
            }
            return Plug(*FindMode("yuyv"), number + 1, card, bus);
        }
        return Plug(*mode, number, card, bus);
    }

    std::string Plug(const Mode& mode, unsigned number, const std::string& card,
                     const std::string& bus) {
        auto camera = std::make_shared<Camera>();
        {
            std::lock_guard hold(m_lock);
            if (AtNumber(number)) {
                return "plug: video" + std::to_string(number) + " is taken";
            }
            camera->id = m_nextId++;
            camera->ino = kFirstCameraIno + camera->id;
            camera->mode = mode;
            camera->card = card;
            camera->busInfo = bus;
            camera->number = number;
            camera->input = mode.startInput;
            if (!mode.formats.empty()) {
                camera->pixelFormat = mode.formats.front().pixelFormat;
                camera->size = mode.formats.front().sizes.front();
            }
            m_cameras[camera->ino] = camera;
        }
        const std::string node = NodePath(number);
        const std::string file = m_mountPoint + "/" + FileName(*camera);
        const int fd = ::open(node.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            return "plug: cannot create " + node + ": " + std::strerror(errno);
        }
        ::close(fd);
        ::chmod(node.c_str(), 0666);
        if (::mount(file.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            const int error = errno;
            ::unlink(node.c_str());
            return "plug: cannot bind " + file + " at " + node + ": " + std::strerror(error);
        }
        return {};
    }

    std::string Unplug(unsigned number) {
        std::shared_ptr<Camera> camera;
        std::vector<fuse_pollhandle*> polls;
        {
            std::lock_guard hold(m_lock);
            camera = AtNumber(number);
            if (!camera) {
                return "unplug: no camera at video" + std::to_string(number);
            }
            camera->gone = true;
            camera->streaming = false;
            camera->stopFrames = true;
            camera->wake.notify_all();
            for (Handle* h : camera->handles) {
                if (h->poll) {
                    polls.push_back(h->poll);
                    h->poll = nullptr;
                }
            }
        }
        StopFrames(*camera);
        WakePolls(polls);
        const std::string node = NodePath(number);
        ::umount2(node.c_str(), MNT_DETACH);
        ::unlink(node.c_str());
        return {};
    }

    std::string Status() {
        std::lock_guard hold(m_lock);
        std::ostringstream out;
        for (auto& [ino, c] : m_cameras) {
            out << "video" << c->number << " mode=" << c->mode.name << " gone=" << c->gone
                << " opens=" << c->handles.size() << " streaming=" << c->streaming
                << " input=" << c->input << " format=" << FourCC(c->pixelFormat) << ' '
                << c->size.width << 'x' << c->size.height << " frames=" << c->delivered << '\n';
        }
        return out.str();
    }

    // --- streaming ---------------------------------------------------------

    void StopFrames(Camera& camera) {
        if (camera.frames.joinable() && camera.frames.get_id() != std::this_thread::get_id()) {
            camera.frames.join();
        }
    }

    void WakePolls(const std::vector<fuse_pollhandle*>& polls) {
        for (fuse_pollhandle* ph : polls) {
            fuse_lowlevel_notify_poll(ph);
            fuse_pollhandle_destroy(ph);
        }
    }

    void FrameLoop(std::shared_ptr<Camera> camera) {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(1000000 / kFps);
        auto next = clock::now();
        for (;;) {
            next += period;
            std::uint32_t index = 0;
            std::uint32_t frame = 0;
            std::uint32_t pixelFormat = 0;
            Size size;
            int input = 0;
            {
                std::unique_lock hold(m_lock);
                if (camera->wake.wait_until(hold, next, [&] { return camera->stopFrames; })) {
                    return;
                }
                const std::uint64_t tick = camera->ticks++;
                if (camera->mode.behaviour == Behaviour::Stall && tick % (3 * kFps) >= kFps) {
                    continue;  // stalled: nothing at all
                }
                if (camera->queued.empty()) {
                    ++camera->sequence;  // dropped, as a driver without a buffer does
                    continue;
                }
                index = camera->queued.front();
                camera->queued.pop_front();
                camera->buffers[index].state = Buffer::Filling;
                frame = camera->delivered;
                pixelFormat = camera->pixelFormat;
                size = camera->size;
                input = static_cast<int>(camera->input);
            }
            bool incomplete = false;
            const std::vector<std::uint8_t> bytes =
                RenderFrame(pixelFormat, size, frame, input, camera->mode.behaviour, incomplete);
            off_t offset = 0;
            std::uint32_t length = 0;
            {
                std::lock_guard hold(m_lock);
                Buffer& b = camera->buffers[index];
                b.used = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), b.length));
                std::memcpy(b.data.data(), bytes.data(), b.used);
                b.error = incomplete;
                offset = b.offset;
                length = b.length;
            }
            // The program reads the frame through its mapping: the pages it
            // saw of this buffer before must be read again.
            fuse_lowlevel_notify_inval_inode(m_session, camera->ino, offset, length);
            std::vector<fuse_pollhandle*> polls;
            {
                std::lock_guard hold(m_lock);
                Buffer& b = camera->buffers[index];
                b.state = Buffer::Done;
                b.sequence = camera->sequence++;
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                b.stamp.tv_sec = now.tv_sec;
                b.stamp.tv_usec = now.tv_nsec / 1000;
                camera->done.push_back(index);
                ++camera->delivered;
                for (Handle* h : camera->handles) {
                    if (h->poll) {
                        polls.push_back(h->poll);
                        h->poll = nullptr;
                    }
                }
            }
            WakePolls(polls);
        }
    }

    // Called with the lock held; returns with it held, the frame thread gone.
    void StreamOff(Camera& camera, std::unique_lock<std::mutex>& hold) {
        camera.streaming = false;
        camera.stopFrames = true;
        camera.wake.notify_all();
        hold.unlock();
        StopFrames(camera);
        hold.lock();
        for (Buffer& b : camera.buffers) {
            b.state = Buffer::Dequeued;
            b.used = 0;
            b.error = false;
        }
        camera.queued.clear();
        camera.done.clear();
    }

    int RequestBuffers(Camera& camera, Handle* handle, v4l2_requestbuffers& req,
                       std::unique_lock<std::mutex>& hold) {
        if (req.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req.memory != V4L2_MEMORY_MMAP) {
            return EINVAL;
        }
        if (camera.mode.behaviour == Behaviour::Busy) {
            return EBUSY;  // another program streams from it
        }
        if (camera.owner && camera.owner != handle) {
            return EBUSY;
        }
        if (camera.streaming) {
            StreamOff(camera, hold);
        }
        camera.buffers.clear();
        camera.owner = nullptr;
        const std::uint32_t count = std::min(req.count, kMaxBuffers);
        const std::uint32_t length = ImageBytes(camera.pixelFormat, camera.size);
        const std::uint32_t stride = (length + kPage - 1) / kPage * kPage;
        for (std::uint32_t i = 0; i < count; ++i) {
            Buffer b;
            b.offset = static_cast<off_t>(i) * stride;
            b.length = length;
            b.data.assign(length, 0);
            camera.buffers.push_back(std::move(b));
        }
        if (count > 0) {
            camera.owner = handle;
        }
        req = v4l2_requestbuffers{};
        req.count = count;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        req.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        return 0;
    }

    // --- the V4L2 calls ---------------------------------------------------

    template <typename T>
    static bool In(const void* in, std::size_t size, T& value) {
        if (size < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, in, sizeof(T));
        return true;
    }

    // Answers one V4L2 call: 0 and the bytes to copy out, or an errno.
    int Call(Camera& camera, Handle* handle, unsigned cmd, const void* in, std::size_t inSize,
             std::vector<std::uint8_t>& out, std::unique_lock<std::mutex>& hold) {
        auto give = [&out](const auto& value) {
            out.resize(sizeof value);
            std::memcpy(out.data(), &value, sizeof value);
            return 0;
        };
        if (camera.gone) {
            return ENODEV;
        }
        const bool video = !camera.mode.metadata;
        switch (cmd) {
            case VIDIOC_QUERYCAP: {
                v4l2_capability cap{};
                CopyText(cap.driver, sizeof cap.driver, "uvcvideo");
                CopyText(cap.card, sizeof cap.card, camera.card);
                CopyText(cap.bus_info, sizeof cap.bus_info, camera.busInfo);
                cap.version = (6u << 16) | (1u << 8);  // 6.1.0
                cap.device_caps =
                    (video ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) | V4L2_CAP_STREAMING;
                cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                                   V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
                return give(cap);
            }
            case VIDIOC_ENUM_FMT: {
                v4l2_fmtdesc desc{};
                if (!In(in, inSize, desc) || !video || desc.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                    desc.index >= camera.mode.formats.size()) {
                    return EINVAL;
                }
                const std::uint32_t code = camera.mode.formats[desc.index].pixelFormat;
                const std::uint32_t index = desc.index;
                desc = v4l2_fmtdesc{};
                desc.index = index;
                desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                desc.pixelformat = code;
                desc.flags = code == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
                CopyText(desc.description, sizeof desc.description,
                         code == V4L2_PIX_FMT_MJPEG  ? "Motion-JPEG"
                         : code == V4L2_PIX_FMT_YUYV ? "YUYV 4:2:2"
                                                     : "24-bit BGR 8-8-8");
                return give(desc);
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                v4l2_frmsizeenum sizes{};
                if (!In(in, inSize, sizes)) {
                    return EINVAL;
                }
                const Format* format = video ? FindFormat(camera, sizes.pixel_format) : nullptr;
                if (!format || sizes.index >= format->sizes.size()) {
                    return EINVAL;
                }
                sizes.type = V4L2_FRMSIZE_TYPE_DISCRETE;
                sizes.discrete.width = format->sizes[sizes.index].width;
                sizes.discrete.height = format->sizes[sizes.index].height;
                return give(sizes);
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                v4l2_frmivalenum interval{};
                if (!In(in, inSize, interval)) {
                    return EINVAL;
                }
                const Format* format = video ? FindFormat(camera, interval.pixel_format) : nullptr;
                const bool known =
                    format &&
                    std::any_of(format->sizes.begin(), format->sizes.end(), [&](const Size& s) {
                        return s.width == interval.width && s.height == interval.height;
                    });
                if (!known || interval.index != 0) {
                    return EINVAL;
                }
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete.numerator = 1;
                interval.discrete.denominator = kFps;
                return give(interval);
            }
            case VIDIOC_G_FMT:
            case VIDIOC_S_FMT:
            case VIDIOC_TRY_FMT: {
                v4l2_format format{};
                if (!In(in, inSize, format) || !video ||
                    format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                    return EINVAL;
                }
                if (cmd == VIDIOC_G_FMT) {
                    format.fmt.pix.pixelformat = camera.pixelFormat;
                    format.fmt.pix.width = camera.size.width;
                    format.fmt.pix.height = camera.size.height;
                }
                Negotiate(camera, format.fmt.pix);
                if (cmd == VIDIOC_S_FMT) {
                    if (!camera.buffers.empty() &&
                        (format.fmt.pix.pixelformat != camera.pixelFormat ||
                         format.fmt.pix.width != camera.size.width ||
                         format.fmt.pix.height != camera.size.height)) {
                        return EBUSY;
                    }
                    camera.pixelFormat = format.fmt.pix.pixelformat;
                    camera.size = Size{format.fmt.pix.width, format.fmt.pix.height};
                }
                return give(format);
            }
            case VIDIOC_G_PARM:
            case VIDIOC_S_PARM: {
                v4l2_streamparm parm{};
                if (!In(in, inSize, parm) || !video || parm.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                    return EINVAL;
                }
                parm.parm.capture = v4l2_captureparm{};
                parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                parm.parm.capture.timeperframe.numerator = 1;
                parm.parm.capture.timeperframe.denominator = kFps;
                return give(parm);
            }
            case VIDIOC_ENUMINPUT: {
                v4l2_input input{};
                if (!In(in, inSize, input) || input.index >= camera.mode.inputs) {
                    return EINVAL;
                }
                const std::uint32_t index = input.index;
                input = v4l2_input{};
                input.index = index;
                CopyText(input.name, sizeof input.name, "Camera " + std::to_string(index + 1));
                input.type = V4L2_INPUT_TYPE_CAMERA;
                return give(input);
            }
            case VIDIOC_G_INPUT: {
                const int input = static_cast<int>(camera.input);
                return give(input);
            }
            case VIDIOC_S_INPUT: {
                int input = 0;
                if (!In(in, inSize, input) || input < 0 ||
                    static_cast<std::uint32_t>(input) >= camera.mode.inputs) {
                    return EINVAL;
                }
                if (camera.streaming) {
                    return EBUSY;
                }
                camera.input = static_cast<std::uint32_t>(input);
                return give(input);
            }
            case VIDIOC_REQBUFS: {
                v4l2_requestbuffers req{};
                if (!In(in, inSize, req) || !video) {
                    return EINVAL;
                }
                if (const int error = RequestBuffers(camera, handle, req, hold)) {
                    return error;
                }
                return give(req);
            }
            case VIDIOC_QUERYBUF:
            case VIDIOC_QBUF:
            case VIDIOC_DQBUF: {
                v4l2_buffer buf{};
                if (!In(in, inSize, buf) || buf.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
                    buf.memory != V4L2_MEMORY_MMAP) {
                    return EINVAL;
                }
                if (cmd != VIDIOC_QUERYBUF && camera.owner != handle) {
                    return EBUSY;
                }
                if (cmd == VIDIOC_DQBUF) {
                    if (!camera.streaming) {
                        return EINVAL;
                    }
                    if (camera.done.empty()) {
                        return EAGAIN;
                    }
                    const std::uint32_t index = camera.done.front();
                    camera.done.pop_front();
                    FillBuffer(camera, index, buf);
                    camera.buffers[index].state = Buffer::Dequeued;
                    buf.flags &= ~static_cast<std::uint32_t>(V4L2_BUF_FLAG_DONE);
                    return give(buf);
                }
                if (buf.index >= camera.buffers.size()) {
                    return EINVAL;
                }
                if (cmd == VIDIOC_QBUF) {
                    Buffer& b = camera.buffers[buf.index];
                    if (b.state != Buffer::Dequeued) {
                        return EINVAL;
                    }
                    b.state = Buffer::Queued;
                    camera.queued.push_back(buf.index);
                }
                FillBuffer(camera, buf.index, buf);
                return give(buf);
            }
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF: {
                int type = 0;
                if (!In(in, inSize, type) || type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !video) {
                    return EINVAL;
                }
                if (camera.mode.behaviour == Behaviour::Busy) {
                    return EBUSY;
                }
                if (camera.owner != handle) {
                    return EBUSY;
                }
                if (cmd == VIDIOC_STREAMOFF) {
                    if (camera.streaming) {
                        StreamOff(camera, hold);
                    }
                    return 0;
                }
                if (camera.buffers.empty()) {
                    return EINVAL;
                }
                if (!camera.streaming) {
                    camera.streaming = true;
                    camera.stopFrames = false;
                    if (camera.frames.joinable()) {
                        camera.frames.join();  // ended before: the last StreamOff joined it
                    }
                    std::shared_ptr<Camera> self = Find(camera.ino);
                    camera.frames = std::thread([this, self] { FrameLoop(self); });
                }
                return 0;
            }
            default:
                return ENOTTY;
        }
    }

    // --- FUSE requests ----------------------------------------------------

    static fuse_entry_param Entry(fuse_ino_t ino) {
        fuse_entry_param entry{};
        entry.ino = ino;
        entry.attr.st_ino = ino;
        entry.attr.st_nlink = 1;
        if (ino == kRootIno) {
            entry.attr.st_mode = S_IFDIR | 0755;
            entry.attr.st_nlink = 2;
        } else {
            entry.attr.st_mode = S_IFREG | 0666;
            entry.attr.st_size = ino >= kFirstCameraIno ? kCameraFileBytes : 0;
        }
        entry.attr_timeout = 0;
        entry.entry_timeout = 0;
        return entry;
    }

    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
        Impl& self = Of(req);
        if (parent != kRootIno) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        const std::string wanted = name;
        if (wanted == "control" || wanted == "status") {
            const fuse_entry_param entry = Entry(wanted == "control" ? kControlIno : kStatusIno);
            fuse_reply_entry(req, &entry);
            return;
        }
        std::lock_guard hold(self.m_lock);
        for (auto& [ino, camera] : self.m_cameras) {
            if (FileName(*camera) == wanted && !camera->gone) {
                const fuse_entry_param entry = Entry(ino);
                fuse_reply_entry(req, &entry);
                return;
            }
        }
        fuse_reply_err(req, ENOENT);
    }

    static void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
        Impl& self = Of(req);
        {
            std::lock_guard hold(self.m_lock);
            if (ino >= kFirstCameraIno && !self.Find(ino)) {
                fuse_reply_err(req, ENOENT);
                return;
            }
        }
        const fuse_entry_param entry = Entry(ino);
        fuse_reply_attr(req, &entry.attr, 0);
    }

    static void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat*, int, fuse_file_info* fi) {
        GetAttr(req, ino, fi);  // sizes and modes stay as they are
    }

    static void ReadDir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                        fuse_file_info*) {
        Impl& self = Of(req);
        if (ino != kRootIno) {
            fuse_reply_err(req, ENOTDIR);
            return;
        }
        std::vector<std::pair<std::string, fuse_ino_t>> names{
            {".", kRootIno}, {"..", kRootIno}, {"control", kControlIno}, {"status", kStatusIno}};
        {
            std::lock_guard hold(self.m_lock);
            for (auto& [camIno, camera] : self.m_cameras) {
                if (!camera->gone) {
                    names.emplace_back(FileName(*camera), camIno);
                }
            }
        }
        std::vector<char> buffer(size);
        std::size_t used = 0;
        for (std::size_t i = static_cast<std::size_t>(offset); i < names.size(); ++i) {
            struct stat st {};
            st.st_ino = names[i].second;
            st.st_mode = names[i].second == kRootIno ? S_IFDIR : S_IFREG;
            const std::size_t need =
                fuse_add_direntry(req, buffer.data() + used, size - used, names[i].first.c_str(),
                                  &st, static_cast<off_t>(i + 1));
            if (need > size - used) {
                break;
            }
            used += need;
        }
        fuse_reply_buf(req, buffer.data(), used);
    }

    static void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Impl& self = Of(req);
        auto handle = std::make_unique<Handle>();
        if (ino == kControlIno || ino == kStatusIno) {
            if (ino == kStatusIno) {
                handle->text = self.Status();
            }
            fi->direct_io = 1;
        } else {
            std::lock_guard hold(self.m_lock);
            std::shared_ptr<Camera> camera = self.Find(ino);
            if (!camera || camera->gone) {
                fuse_reply_err(req, camera ? ENODEV : ENOENT);
                return;
            }
            handle->camera = camera;
            camera->handles.insert(handle.get());
            fi->keep_cache = 0;
            fi->direct_io = 0;  // shared mappings need the page cache
        }
        fi->fh = reinterpret_cast<std::uint64_t>(handle.get());
        if (fuse_reply_open(req, fi) != 0) {
            Forget(self, handle.get());
            return;
        }
        handle.release();
    }

    static void Forget(Impl& self, Handle* handle) {
        std::vector<fuse_pollhandle*> polls;
        if (handle->camera) {
            std::unique_lock hold(self.m_lock);
            Camera& camera = *handle->camera;
            if (camera.owner == handle) {
                if (camera.streaming) {
                    self.StreamOff(camera, hold);
                }
                camera.buffers.clear();
                camera.owner = nullptr;
            }
            camera.handles.erase(handle);
            if (handle->poll) {
                polls.push_back(handle->poll);
                handle->poll = nullptr;
            }
        }
        for (fuse_pollhandle* ph : polls) {
            fuse_pollhandle_destroy(ph);
        }
        delete handle;
    }

    static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
        Forget(Of(req), reinterpret_cast<Handle*>(fi->fh));
        fuse_reply_err(req, 0);
    }

    static void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

    static void Read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                     fuse_file_info* fi) {
        Impl& self = Of(req);
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        if (ino == kStatusIno || ino == kControlIno) {
            const std::string& text = handle->text;
            const auto from = std::min(static_cast<std::size_t>(offset), text.size());
            fuse_reply_buf(req, text.data() + from, std::min(size, text.size() - from));
            return;
        }
        std::vector<char> bytes(size, 0);
        {
            std::lock_guard hold(self.m_lock);
            const Camera& camera = *handle->camera;
            for (const Buffer& b : camera.buffers) {
                const off_t start = std::max(offset, b.offset);
                const off_t end = std::min<off_t>(offset + static_cast<off_t>(size),
                                                  b.offset + static_cast<off_t>(b.length));
                if (start < end) {
                    std::memcpy(bytes.data() + (start - offset), b.data.data() + (start - b.offset),
                                static_cast<std::size_t>(end - start));
                }
            }
        }
        fuse_reply_buf(req, bytes.data(), bytes.size());
    }

    static void Write(fuse_req_t req, fuse_ino_t ino, const char* data, std::size_t size, off_t,
                      fuse_file_info*) {
        Impl& self = Of(req);
        if (ino != kControlIno) {
            fuse_reply_write(req, size);  // a mapping's pages written back: kept as they are
            return;
        }
        std::istringstream lines(std::string(data, size));
        std::string line;
        while (std::getline(lines, line)) {
            if (std::string error = self.Command(line); !error.empty()) {
                std::fprintf(stderr, "velunor-fakecam: %s\n", error.c_str());
                fuse_reply_err(req, EINVAL);
                return;
            }
        }
        fuse_reply_write(req, size);
    }

    static void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info* fi,
                      unsigned flags, const void* in, std::size_t inSize, std::size_t outSize) {
        Impl& self = Of(req);
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        if ((flags & FUSE_IOCTL_COMPAT) != 0 || !handle->camera) {
            fuse_reply_err(req, ENOTTY);
            return;
        }
        std::vector<std::uint8_t> out;
        int error = 0;
        {
            std::unique_lock hold(self.m_lock);
            error = self.Call(*handle->camera, handle, cmd, in, inSize, out, hold);
        }
        if (error != 0) {
            fuse_reply_err(req, error);
            return;
        }
        fuse_reply_ioctl(req, 0, out.empty() ? nullptr : out.data(), std::min(out.size(), outSize));
    }

    static void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
        Impl& self = Of(req);
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        unsigned events = 0;
        fuse_pollhandle* old = nullptr;
        {
            std::lock_guard hold(self.m_lock);
            if (!handle->camera) {
                events = POLLIN | POLLOUT;
            } else {
                const Camera& camera = *handle->camera;
                if (camera.gone) {
                    events = POLLERR | POLLHUP;
                } else if (!camera.streaming || camera.owner != handle) {
                    events = POLLERR;  // as the kernel's video queues answer
                } else if (!camera.done.empty()) {
                    events = POLLIN | POLLRDNORM;
                }
                if (ph) {
                    old = handle->poll;
                    handle->poll = ph;
                    ph = nullptr;
                }
            }
        }
        if (old) {
            fuse_pollhandle_destroy(old);
        }
        if (ph) {
            fuse_pollhandle_destroy(ph);
        }
        fuse_reply_poll(req, events);
    }

    std::string m_mountPoint;
};

CameraFs::CameraFs() : m_impl(std::make_unique<Impl>()) {}

CameraFs::~CameraFs() {
    Unmount();
}

std::string CameraFs::Mount(const std::string& mountPoint, const std::string& seenAt,
                            const std::string& devDir) {
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.lookup = Impl::Lookup;
        o.getattr = Impl::GetAttr;
        o.setattr = Impl::SetAttr;
        o.readdir = Impl::ReadDir;
        o.open = Impl::Open;
        o.release = Impl::Release;
        o.flush = Impl::Flush;
        o.read = Impl::Read;
        o.write = Impl::Write;
        o.ioctl = Impl::Ioctl;
        o.poll = Impl::Poll;
        return o;
    }();
    m_impl->m_mountPoint = seenAt;
    m_impl->m_devDir = devDir;
    char program[] = "velunor-fakecam";
    char option[] = "-o";
    char options[] = "fsname=velunor-fakecam,subtype=fakecam,default_permissions";
    char* argv[] = {program, option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    m_impl->m_session = fuse_session_new(&args, &ops, sizeof ops, m_impl.get());
    fuse_opt_free_args(&args);
    if (!m_impl->m_session) {
        return "cannot start a FUSE session";
    }
    if (fuse_session_mount(m_impl->m_session, mountPoint.c_str()) != 0) {
        fuse_session_destroy(m_impl->m_session);
        m_impl->m_session = nullptr;
        return "cannot mount FUSE at " + mountPoint;
    }
    m_impl->m_mounted = true;
    return {};
}

void CameraFs::StartServing() {
    m_impl->m_loop = std::thread([impl = m_impl.get()] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(config, 16);
        fuse_session_loop_mt(impl->m_session, config);
        fuse_loop_cfg_destroy(config);
    });
}

void CameraFs::Unmount() {
    if (!m_impl->m_session) {
        return;
    }
    m_impl->Command("reset");
    fuse_session_exit(m_impl->m_session);
    if (m_impl->m_mounted) {
        // Detaching the last mount ends the connection, which ends the workers.
        ::umount2(m_impl->m_mountPoint.c_str(), MNT_DETACH);
        m_impl->m_mounted = false;
    }
    if (m_impl->m_loop.joinable()) {
        m_impl->m_loop.join();
    }
    {
        std::lock_guard hold(m_impl->m_lock);
        for (auto& [ino, camera] : m_impl->m_cameras) {
            if (camera->frames.joinable()) {
                camera->frames.detach();  // cannot be running: every camera is gone
            }
        }
    }
    // The connection has ended: this only closes the session's descriptor and
    // frees what the mount kept.
    fuse_session_unmount(m_impl->m_session);
    fuse_session_destroy(m_impl->m_session);
    m_impl->m_session = nullptr;
}

std::string CameraFs::Command(const std::string& line) {
    return m_impl->Command(line);
}

}  // namespace fakecam
