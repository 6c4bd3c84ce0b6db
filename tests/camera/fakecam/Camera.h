#pragma once
// One camera of the test camera: its format, input, buffers and open files,
// the state that the V4L2 calls (V4l2Calls.h) change and its frame thread
// fills. Everything here is guarded by the file system's one lock
// (CameraFs.h).

#include <sys/time.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/camera/fakecam/Modes.h"

struct fuse_pollhandle;

namespace fakecam {

inline constexpr std::uint32_t kMaxBuffers = 8;
inline constexpr std::uint32_t kPage = 4096;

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
    std::uint64_t ino = 0;  // the file's inode in the file system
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
    std::set<Handle*> handles;
    // Each stream has its own number; the frame thread of a stream ends, and
    // touches no buffer, once the number has moved on (Halt).
    std::uint64_t stream = 0;
    std::condition_variable wake;  // the frame thread's wait: for its frame time or a halt

    // Ends the stream (its frame thread touches no buffer from now on) and
    // gives every buffer back to the program.
    void Halt();
};

struct Handle {
    std::shared_ptr<Camera> camera;  // null for the control and status files
    fuse_pollhandle* poll = nullptr;
    std::string text;  // the status file's contents, taken at open
};

// "YUYV" for a fourcc code.
std::string FourCCText(std::uint32_t code);

}  // namespace fakecam
