/*
 * Simulates V4L2 cameras in memory, driven by events that tests push. FakeSource opens devices by
 * node name, and each device works on its FakeCamera, whose mutex guards the event queue, buffers
 * and statistics. A frame is delivered when a Frame event meets a buffer the caller has queued;
 * Poll waits for that and DequeueBuffer carries it out. Changes are announced on changed_, which
 * wakes a waiting Poll. The format must be set before buffers are requested, as it decides their
 * size.
 */
#include "tests/v4l2/FakeV4l2Device.h"

#include <algorithm>
#include <cerrno>

namespace fake {

FakeCamera::FakeCamera(std::string cardName, std::uint32_t caps)
    : capabilities(caps), card(std::move(cardName)) {
    sizes = {{320, 320, 0, 240, 240, 0}, {640, 640, 0, 480, 480, 0}};
}

void FakeCamera::Push(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
}

// The lock is taken anew for each frame, so a streaming thread may consume the first ones before
// the last is pushed.
void FakeCamera::PushFrames(int count) {
    for (int i = 0; i < count; ++i) {
        Push(Event{EventKind::Frame, 0});
    }
}

// This is a flag and not an event, so it takes effect ahead of whatever is still queued.
void FakeCamera::Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    changed_.notify_all();
}

FakeCamera::Stats FakeCamera::Snapshot() {
    std::lock_guard lock(mutex_);
    return stats_;
}

// Each pixel holds frame number, row and column, so a test can tell which frame it got and whether
// it was shifted or flipped. At width 320, pixel x=2, y=1 starts at byte 3 * (320 + 2) = 966 and
// holds n, 1, 2. Values wrap at 256: column 300 is stored as 44.
std::vector<std::uint8_t> FakePicture(std::uint32_t width, std::uint32_t height, std::uint64_t n) {
    std::vector<std::uint8_t> picture(std::size_t{3} * width * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &picture[3 * (std::size_t{y} * width + x)];
            p[0] = static_cast<std::uint8_t>(n);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x);
        }
    }
    return picture;
}

int FakeV4l2Device::QueryCapability(media::V4l2Capability& caps) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    caps.card = camera_->card;
    caps.busInfo = camera_->busInfo;
    caps.driver = "fake";
    caps.capabilities = camera_->capabilities;
    caps.deviceCaps = camera_->deviceCaps;
    return 0;
}

int FakeV4l2Device::EnumFrameSizes(std::uint32_t pixelFormat,
                                   std::vector<media::V4l2FrameSize>& sizes) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    // Any other pixel format succeeds with an empty list.
    sizes =
        pixelFormat == media::kV4l2PixBgr24 ? camera_->sizes : std::vector<media::V4l2FrameSize>{};
    return 0;
}

int FakeV4l2Device::GetFormat(media::V4l2PixFormat& format) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    const auto& stats = camera_->stats_;
    format.width = stats.format.width;
    format.height = stats.format.height;
    format.pixelFormat = stats.pixelFormat;
    // Rows are packed without padding, as FakePicture writes them: 640x480 gives 1920 bytes per
    // line and 921600 in all.
    format.bytesPerLine = 3 * stats.format.width;
    format.sizeImage = format.bytesPerLine * stats.format.height;
    return 0;
}

// The inner block releases the lock before GetFormat, which takes the same mutex.
int FakeV4l2Device::SetFormat(media::V4l2PixFormat& format) {
    {
        std::lock_guard lock(camera_->mutex_);
        if (camera_->unplugged_) {
            return ENODEV;
        }
        if (camera_->stats_.streaming) {
            return EBUSY;
        }
        const Size wanted{format.width, format.height};
        const auto& grantable = camera_->grantable;
        // A size that cannot be granted is replaced by the first grantable one instead of failing,
        // so callers must read back the format. The grantable list must not be empty.
        const Size given = std::find(grantable.begin(), grantable.end(), wanted) != grantable.end()
                               ? wanted
                               : grantable.front();
        camera_->stats_.format = given;
        camera_->stats_.pixelFormat = media::kV4l2PixBgr24;
    }
    return GetFormat(format);
}

int FakeV4l2Device::RequestBuffers(std::uint32_t& count) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    auto& stats = camera_->stats_;
    // Mappings point straight into buffers_, so replacing the buffers while one is mapped would
    // leave it dangling.
    if (stats.streaming || stats.mappedBuffers != 0) {
        return EBUSY;
    }
    // The error set by a test spares a count of 0, so buffers can still be released.
    if (camera_->requestBuffersError != 0 && count != 0) {
        return camera_->requestBuffersError;
    }
    stats.requestedBuffers = count;
    const std::size_t bytes = std::size_t{3} * stats.format.width * stats.format.height;
    // Every buffer starts out with the caller; none can be filled until QueueBuffer hands it over.
    camera_->buffers_.assign(count, std::vector<std::uint8_t>(bytes));
    camera_->readyQueue_.clear();
    return 0;
}

int FakeV4l2Device::MapBuffer(std::uint32_t index, media::V4l2Mapping& mapping) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    if (index >= camera_->buffers_.size()) {
        return EINVAL;
    }
    mapping.index = index;
    mapping.data = camera_->buffers_[index].data();
    mapping.length = camera_->buffers_[index].size();
    ++camera_->stats_.mappedBuffers;
    return 0;
}

// There is no unplugged check, so cleanup after a loss still brings the count back to 0, which
// RequestBuffers needs.
void FakeV4l2Device::UnmapBuffer(const media::V4l2Mapping&) {
    std::lock_guard lock(camera_->mutex_);
    --camera_->stats_.mappedBuffers;
}

int FakeV4l2Device::QueueBuffer(std::uint32_t index) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    if (index >= camera_->buffers_.size()) {
        return EINVAL;
    }
    camera_->readyQueue_.push_back(index);
    ++camera_->stats_.queued;
    camera_->changed_.notify_all();
    return 0;
}

int FakeV4l2Device::DequeueBuffer(std::uint32_t& index, std::uint32_t& bytesUsed) {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    auto& events = camera_->events_;
    // A pushed frame is not dropped for lack of a buffer; it waits in events_ until one is queued.
    if (events.empty() || camera_->readyQueue_.empty()) {
        return EAGAIN;
    }
    const Event event = events.front();
    if (event.kind == EventKind::DequeueError) {
        return event.error;  // stays: a gone device keeps failing
    }
    if (event.kind != EventKind::Frame) {
        return EAGAIN;
    }
    events.pop_front();
    index = camera_->readyQueue_.front();
    camera_->readyQueue_.pop_front();
    auto& buffer = camera_->buffers_[index];
    const Size size = camera_->stats_.format;
    // The number advances only on delivery, so delivered frames are numbered without gaps even
    // when the caller is slow to return buffers.
    const auto picture = FakePicture(size.width, size.height, camera_->frameNumber_++);
    // The copy uses the current format's size, while the buffer was sized in RequestBuffers, so
    // the format must not grow in between.
    std::copy(picture.begin(), picture.end(), buffer.begin());
    bytesUsed = static_cast<std::uint32_t>(picture.size());
    ++camera_->stats_.dequeued;
    camera_->changed_.notify_all();
    return 0;
}

int FakeV4l2Device::StreamOn() {
    std::lock_guard lock(camera_->mutex_);
    if (camera_->unplugged_) {
        return ENODEV;
    }
    camera_->stats_.streaming = true;
    camera_->changed_.notify_all();
    return 0;
}

int FakeV4l2Device::StreamOff() {
    std::lock_guard lock(camera_->mutex_);
    auto& stats = camera_->stats_;
    // Counts the buffers the caller has not given back: with 4 buffers and 3 in the queue it is 1.
    // It must be taken before the queue is cleared.
    stats.outstandingAtStreamOff =
        static_cast<int>(camera_->buffers_.size()) - static_cast<int>(camera_->readyQueue_.size());
    stats.streaming = false;
    camera_->readyQueue_.clear();
    camera_->changed_.notify_all();
    // An unplugged camera reports ENODEV, but only after streaming has been marked as stopped.
    return camera_->unplugged_ ? ENODEV : 0;
}

media::V4l2PollResult FakeV4l2Device::Poll(int timeoutMs) {
    std::unique_lock lock(camera_->mutex_);
    // The poll is counted and announced before the wait, so the statistics show it while it is
    // still blocked.
    ++camera_->stats_.polls;
    camera_->changed_.notify_all();
    const bool ready = camera_->changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // A Frame event needs a queued buffer as well; error events wake the poll without one.
        return camera_->unplugged_ ||
               (!camera_->events_.empty() && (camera_->events_.front().kind != EventKind::Frame ||
                                              !camera_->readyQueue_.empty()));
    });
    if (!ready) {
        ++camera_->stats_.pollTimeouts;
        camera_->changed_.notify_all();
        return media::V4l2PollResult::Timeout;
    }
    // The unplugged test comes first because the event queue may then be empty and front()
    // invalid. A PollError event is not removed, so later polls fail too.
    if (camera_->unplugged_ || camera_->events_.front().kind == EventKind::PollError) {
        return media::V4l2PollResult::Error;
    }
    return media::V4l2PollResult::Ready;
}

std::shared_ptr<FakeCamera> FakeSource::Add(const std::string& node,
                                            std::shared_ptr<FakeCamera> camera) {
    std::lock_guard lock(mutex_);
    nodes_.emplace_back(node, camera);
    return camera;
}

// Affects later listing and opening only; a device already open notices nothing until Unplug.
void FakeSource::Remove(const std::string& node) {
    std::lock_guard lock(mutex_);
    std::erase_if(nodes_, [&](const auto& entry) { return entry.first == node; });
}

int FakeSource::Opens() {
    std::lock_guard lock(mutex_);
    return opens_;
}

std::vector<std::string> FakeSource::ListNodes() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, camera] : nodes_) {
        names.push_back(name);
    }
    return names;
}

std::unique_ptr<media::V4l2Device> FakeSource::Open(const std::string& node) {
    std::lock_guard lock(mutex_);
    // Counts attempts, including those that end in null because the node is unknown or set to
    // fail.
    ++opens_;
    for (const auto& [name, camera] : nodes_) {
        if (name == node && !camera->failOpen) {
            return std::make_unique<FakeV4l2Device>(camera);
        }
    }
    return nullptr;
}

}  // namespace fake
