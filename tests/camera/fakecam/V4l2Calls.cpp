// The driver's side of the V4L2 calls: the one file of the test camera that
// includes the kernel's V4L2 header.
#include "tests/camera/fakecam/V4l2Calls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fakecam {

namespace {

// Pixel formats travel through this file as raw codes: a Format's code is compared with the one a
// program sends and is copied back to it without translation. That works only while the test
// camera's own constants equal the kernel's, so a difference stops the build.
static_assert(kYuyv == V4L2_PIX_FMT_YUYV && kMjpeg == V4L2_PIX_FMT_MJPEG &&
              kBgr24 == V4L2_PIX_FMT_BGR24);

// Returns 0 for a format without fixed-length lines, here MJPEG, and ImageBytes takes that 0 as
// its sign to choose another rule. A width of 640 gives 1280 for YUYV and 1920 for BGR24.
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

// At 640 x 480 a YUYV image takes 1280 * 480 = 614400 bytes. MJPEG has no line length, so it gets
// two bytes per pixel, which is 614400 as well. RequestBuffers allocates this many bytes per
// buffer and Negotiate reports the same number as sizeimage, so the two agree.
std::uint32_t ImageBytes(std::uint32_t pixelFormat, Size size) {
    const std::uint32_t line = BytesPerLine(pixelFormat, size.width);
    return line ? line * size.height : size.width * size.height * 2;  // room for any JPEG
}

// Clears the whole field first and copies at most size - 1 bytes, so the text always ends in a
// zero and a long name is cut. size must be at least 1, since size - 1 would wrap at 0; the
// callers pass the sizeof of fixed arrays.
void CopyText(std::uint8_t* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// The result points into camera.mode.formats, so it must not be kept across a change of that list.
// Null means that the camera does not offer the format.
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
        // Needs at least one format in the mode, and at least one size in each format, because
        // front() is undefined on an empty list. AnswerV4l2Call turns metadata nodes away before
        // it gets here.
        format = &camera.mode.formats.front();
    }
    Size best = format->sizes.front();
    // -1 stands for "nothing measured yet". The distance is the sum of the differences in width
    // and height, in signed 64 bits so that a size smaller than the wanted one does not wrap. For
    // 700 x 500, 640 x 480 is 60 + 20 = 80 away and 320 x 240 is 380 + 260 = 640 away, so the
    // first wins. On a tie the size listed earlier stays.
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
    // Zero means "default" for the colour fields, and clearing them keeps whatever the program
    // left in its request from coming back as the driver's answer.
    pix.priv = 0;
    pix.flags = 0;
    pix.ycbcr_enc = 0;
    pix.quantization = 0;
    pix.xfer_func = 0;
}

// index must already be checked against camera.buffers. It is taken by value because QUERYBUF and
// QBUF pass a field of the very structure that is wiped here as out.
void FillBuffer(const Camera& camera, std::uint32_t index, v4l2_buffer& out) {
    const Buffer& b = camera.buffers[index];
    out = v4l2_buffer{};
    out.index = index;
    out.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    out.memory = V4L2_MEMORY_MMAP;
    // The program hands this offset to mmap to say which buffer it wants to map.
    out.m.offset = static_cast<std::uint32_t>(b.offset);
    out.length = b.length;
    out.field = V4L2_FIELD_NONE;
    out.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // Filling is a state of the test camera's own; to the program such a buffer is still queued,
    // so both report the same flag.
    if (b.state == Buffer::Queued || b.state == Buffer::Filling) {
        out.flags |= V4L2_BUF_FLAG_QUEUED;
    } else if (b.state == Buffer::Done) {
        out.flags |= V4L2_BUF_FLAG_DONE;
    }
    if (b.error) {
        out.flags |= V4L2_BUF_FLAG_ERROR;
    }
    // Only a Done buffer reports its byte count. DQBUF therefore has to call this before it
    // changes the state.
    out.bytesused = b.state == Buffer::Done ? b.used : 0;
    out.sequence = b.sequence;
    out.timestamp = b.stamp;
}

// Frees the old buffers and makes new ones for the current format. The refusals all come before
// Halt, so a call that fails leaves stream, buffers and owner as they were. On success req is
// rewritten to tell the program what it got.
int RequestBuffers(Camera& camera, Handle* handle, v4l2_requestbuffers& req) {
    if (req.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req.memory != V4L2_MEMORY_MMAP) {
        return EINVAL;
    }
    if (camera.mode.behaviour == Behaviour::Busy) {
        return EBUSY;  // another program streams from it
    }
    if (camera.owner && camera.owner != handle) {
        return EBUSY;
    }
    // The stream is stopped before its buffers are dropped, so that no frame is being delivered
    // into memory that goes away.
    camera.Halt();
    camera.buffers.clear();
    camera.owner = nullptr;
    // A request above kMaxBuffers is cut down instead of refused; the program learns the real
    // number from req.count.
    const std::uint32_t count = std::min(req.count, kMaxBuffers);
    const std::uint32_t length = ImageBytes(camera.pixelFormat, camera.size);
    // Rounds the buffer length up to whole pages, since mmap accepts only offsets that are
    // multiples of the page size. With 4096-byte pages, a 320 x 240 YUYV image of 153600 bytes
    // (37.5 pages) gets a stride of 155648, so buffer 2 starts at 311296. The length itself stays
    // unrounded.
    const std::uint32_t stride = (length + kPage - 1) / kPage * kPage;
    for (std::uint32_t i = 0; i < count; ++i) {
        Buffer b;
        b.offset = static_cast<off_t>(i) * stride;
        b.length = length;
        b.data.assign(length, 0);
        camera.buffers.push_back(std::move(b));
    }
    // Asking for 0 buffers is how a program lets go of the camera: the owner stays null and
    // another handle may then request buffers.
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

// Copies the argument out of the raw bytes with memcpy, so in needs no particular alignment. When
// there are too few bytes it returns false without reading in or changing value; extra bytes are
// ignored.
template <typename T>
bool In(const void* in, std::size_t size, T& value) {
    if (size < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, in, sizeof(T));
    return true;
}

}  // namespace

// Most cases read their argument with In, check it, and pass the filled structure to give. Nothing
// else writes to out, so it stays as the caller passed it after an errno, and also after STREAMON
// and STREAMOFF, which return 0 with nothing to copy back.
int AnswerV4l2Call(Camera& camera, Handle* handle, unsigned cmd, const void* in, std::size_t inSize,
                   std::vector<std::uint8_t>& out, const std::function<void()>& startStream) {
    auto give = [&out](const auto& value) {
        out.resize(sizeof value);
        std::memcpy(out.data(), &value, sizeof value);
        return 0;
    };
    // Tested before the call is even looked at, so an unplugged camera answers ENODEV to unknown
    // calls too.
    if (camera.gone) {
        return ENODEV;
    }
    // A metadata node still answers QUERYCAP and the input calls, but refuses formats, frame
    // rates, buffer requests and streaming with EINVAL.
    const bool video = !camera.mode.metadata;
    switch (cmd) {
        case VIDIOC_QUERYCAP: {
            v4l2_capability cap{};
            CopyText(cap.driver, sizeof cap.driver, "uvcvideo");
            CopyText(cap.card, sizeof cap.card, camera.card);
            CopyText(cap.bus_info, sizeof cap.bus_info, camera.busInfo);
            cap.version = (6u << 16) | (1u << 8);  // 6.1.0
            // device_caps describes this node alone, while capabilities covers all nodes of the
            // device. That is why the second names both video and metadata capture whichever node
            // is asked.
            cap.device_caps =
                (video ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_META_CAPTURE) | V4L2_CAP_STREAMING;
            cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                               V4L2_CAP_DEVICE_CAPS;
            return give(cap);
        }
        case VIDIOC_ENUM_FMT: {
            v4l2_fmtdesc desc{};
            // Programs count index up from 0 until the call fails, so EINVAL past the last format
            // is the normal end of the list.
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
            // Each size has a single frame interval, so only index 0 exists. The size must match
            // exactly; unlike in Negotiate, the nearest one is not taken.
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
            if (!In(in, inSize, format) || !video || format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                return EINVAL;
            }
            // G_FMT puts the current format in place of the program's values and then goes through
            // Negotiate like the others, which fills in line length, image size and colours. A
            // current size that is offered has distance 0 and comes back unchanged.
            if (cmd == VIDIOC_G_FMT) {
                format.fmt.pix.pixelformat = camera.pixelFormat;
                format.fmt.pix.width = camera.size.width;
                format.fmt.pix.height = camera.size.height;
            }
            Negotiate(camera, format.fmt.pix);
            if (cmd == VIDIOC_S_FMT) {
                // Existing buffers were sized for the current format, so a different one is
                // refused until they are freed with a request for 0. Setting the same format again
                // passes. TRY_FMT skips this block and stores nothing.
                if (!camera.buffers.empty() && (format.fmt.pix.pixelformat != camera.pixelFormat ||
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
            // The rate is fixed: S_PARM discards the wanted interval and reports 1/kFps, just as
            // G_PARM does.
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
            if (const int error = RequestBuffers(camera, handle, req)) {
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
            // Any handle may look at a buffer with QUERYBUF, but only the one that requested the
            // buffers may queue or dequeue them.
            if (cmd != VIDIOC_QUERYBUF && camera.owner != handle) {
                return EBUSY;
            }
            if (cmd == VIDIOC_DQBUF) {
                if (!camera.streaming) {
                    return EINVAL;
                }
                // The file system's lock is held during the call, so it does not wait for a frame;
                // EAGAIN says that none is ready yet.
                if (camera.done.empty()) {
                    return EAGAIN;
                }
                const std::uint32_t index = camera.done.front();
                camera.done.pop_front();
                // The order matters: filled in while the buffer is still Done, the answer carries
                // the frame's byte count. The DONE flag set along the way is then taken out,
                // because the buffer now belongs to the program.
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
                // Refusing a buffer that is already queued, being filled or done keeps its index
                // from entering the queue twice.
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
                camera.Halt();
                return 0;
            }
            if (camera.buffers.empty()) {
                return EINVAL;
            }
            // A second STREAMON succeeds without effect, so startStream is not called for a stream
            // that already runs.
            if (!camera.streaming) {
                startStream();
            }
            return 0;
        }
        default:
            return ENOTTY;
    }
}

}  // namespace fakecam
