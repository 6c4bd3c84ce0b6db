#include "tools/gateway/lib/H264Feed.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "tools/gateway/lib/LibraryLog.h"

// GLib's and GStreamer's type macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>

namespace gateway {

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLibrary = "H.264 encoder";
// The feed's thread looks at least this often (key-frame requests that
// wait for their picture, the encoder's start).
constexpr auto kLookAgain = std::chrono::milliseconds(10);

std::string LaunchLine(int fps) {
    // zerolatency: no frame look-ahead and no B-frames; constrained
    // baseline for every decoder (browsers among them); a key frame at
    // least every second. One encoder thread: the pictures are small, and
    // each thread costs its stack's address space; for the same reason the
    // source's own thread encodes, and its queue drops the oldest picture
    // when the encoder falls behind. h264parse puts the SPS and PPS before
    // every key frame (config-interval -1), so that whoever starts at one
    // can decode it.
    return "appsrc name=src is-live=true format=time do-timestamp=true max-buffers=2 "
           "leaky-type=downstream caps=video/x-raw,format=RGB,width=128,height=120,framerate=" +
           std::to_string(fps) +
           "/1 ! videoconvert ! "
           "video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast "
           "threads=1 bframes=0 key-int-max=" +
           std::to_string(fps) +
           " ! video/x-h264,profile=constrained-baseline ! h264parse config-interval=-1 ! "
           "video/x-h264,stream-format=byte-stream,alignment=au ! "
           "appsink name=sink sync=false async=false max-buffers=4 drop=false";
}

}  // namespace

// One running encoder: its pipeline, appsrc and appsink (each referenced).
// Made when subscribers come after none, ended when its last holder drops
// it (never on its own streaming thread, which holds no reference).
struct FeedPipeline {
    H264Feed::Core* core = nullptr;
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* sink = nullptr;

    FeedPipeline() = default;
    FeedPipeline(const FeedPipeline&) = delete;
    FeedPipeline& operator=(const FeedPipeline&) = delete;
    ~FeedPipeline() {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(sink);
            gst_object_unref(src);
            gst_object_unref(pipeline);
        }
    }
};

struct H264Feed::Core {
    explicit Core(int fps) : framesPerSecond(fps) {}

    struct Subscriber {
        std::uint64_t id = 0;
        Sink sink;
        bool started = false;  // it had its first key frame; under delivery
    };

    const int framesPerSecond;

    std::mutex mutex;
    std::condition_variable wake;  // the feed's thread, with mutex
    bool running = false;          // between Start() and Stop(); guarded by mutex
    std::vector<std::shared_ptr<Subscriber>> subscribers;  // guarded by mutex
    std::uint64_t nextId = 1;                              // guarded by mutex
    std::shared_ptr<FeedPipeline> pipeline;                // guarded by mutex; null: none runs
    std::shared_ptr<const Picture> latest;                 // guarded by mutex
    Clock::time_point lastPush;                            // guarded by mutex
    // A key frame asked for and not yet asked of the encoder; one asked of
    // it at keyAt, whose picture has not been pushed since (keyWaiting).
    // keyDue: when the newest picture is pushed again if none went since.
    bool keyAsked = false;       // guarded by mutex
    bool keyWaiting = false;     // guarded by mutex
    Clock::time_point keyAt{};   // guarded by mutex
    Clock::time_point keyDue{};  // guarded by mutex
    bool poke = false;           // guarded by mutex: the feed's thread has news

    std::mutex delivery;  // held while sinks are called
    std::mutex push;      // serialises the pushes into the encoder

    std::atomic<std::uint64_t> encoded{0};
    std::atomic<std::uint64_t> starts{0};

    // Pushes `picture` into the running encoder when it plays (a live
    // source's time stamps exist only then). True when it was pushed.
    bool Push(const std::shared_ptr<const Picture>& picture) {
        if (!picture) {
            return false;
        }
        std::lock_guard pushing(push);
        std::shared_ptr<FeedPipeline> target;
        {
            std::lock_guard lock(mutex);
            target = pipeline;
        }
        if (!target) {
            return false;
        }
        GstState state = GST_STATE_NULL;
        gst_element_get_state(target->src, &state, nullptr, 0);
        if (state != GST_STATE_PLAYING) {
            return false;
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, picture->rgb.size(), nullptr);
        gst_buffer_fill(buffer, 0, picture->rgb.data(), picture->rgb.size());
        gst_app_src_push_buffer(GST_APP_SRC(target->src), buffer);  // takes the buffer
        encoded.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        lastPush = Clock::now();
        return true;
    }

    // The encoder's output: one access unit to every subscriber, each from
    // its first key frame on. On the encoder's output thread.
    static GstFlowReturn OnSample(GstAppSink* appsink, gpointer data) {
        auto* owner = static_cast<FeedPipeline*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (sample == nullptr) {
            return GST_FLOW_EOS;
        }
        auto unit = std::make_shared<AccessUnit>();
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            unit->bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
            unit->key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            // The encoder shifts its time stamps (and its segment with
            // them) to leave room for B-frames' decoding times: the running
            // time comes through the segment.
            const GstSegment* segment = gst_sample_get_segment(sample);
            const guint64 running =
                GST_BUFFER_PTS_IS_VALID(buffer) && segment != nullptr
                    ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                    : GST_CLOCK_TIME_NONE;
            if (GST_CLOCK_TIME_IS_VALID(running)) {
                unit->pts =
                    std::chrono::nanoseconds(running + gst_element_get_base_time(owner->pipeline));
            }
        }
        gst_sample_unref(sample);
        if (unit->bytes.empty()) {
            return GST_FLOW_OK;
        }
        owner->core->Deliver(owner, std::move(unit));
        return GST_FLOW_OK;
    }

    void Deliver(const FeedPipeline* from, std::shared_ptr<const AccessUnit> unit) {
        std::lock_guard calling(delivery);
        // Copied by construction under the lock (GCC 12 takes an assignment
        // into an empty vector for a possible null dereference).
        const auto targets = [&] {
            std::lock_guard lock(mutex);
            return pipeline.get() == from ? subscribers
                                          : std::vector<std::shared_ptr<Subscriber>>{};
        }();  // none from an encoder winding down
        for (const auto& subscriber : targets) {
            if (!subscriber->started) {
                if (!unit->key) {
                    continue;
                }
                subscriber->started = true;
            }
            subscriber->sink(unit);
        }
    }

    // Errors on the encoder's bus as the gateway's lines; the rest dropped
    // (no one reads this bus, and it would keep them). A message dropped is
    // the handler's to free: each holds its element, so one left would keep
    // the whole encoder, x264's state and all, for the process's life.
    static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            ShowLibraryLine(kLibrary, error != nullptr ? error->message : "error");
            g_clear_error(&error);
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    // A new encoder, not started; null (and a line) when it cannot be made.
    std::shared_ptr<FeedPipeline> Build() {
        GError* error = nullptr;
        GstElement* element = gst_parse_launch(LaunchLine(framesPerSecond).c_str(), &error);
        if (element == nullptr || error != nullptr) {
            ShowLibraryLine(kLibrary, error != nullptr ? error->message : "no pipeline");
            g_clear_error(&error);
            if (element != nullptr) {
                gst_object_unref(element);
            }
            return nullptr;
        }
        auto made = std::make_shared<FeedPipeline>();
        made->core = this;
        made->pipeline = element;
        made->src = gst_bin_get_by_name(GST_BIN(element), "src");
        made->sink = gst_bin_get_by_name(GST_BIN(element), "sink");
        GstBus* bus = gst_element_get_bus(element);
        gst_bus_set_sync_handler(bus, &Core::OnMessage, nullptr, nullptr);
        gst_object_unref(bus);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Core::OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(made->sink), &callbacks, made.get(), nullptr);
        return made;
    }

    // The subscriber's sink (and what it holds) goes on the caller's thread,
    // once no call to it is in progress.
    void Unsubscribe(std::uint64_t id) {
        std::shared_ptr<FeedPipeline> ended;
        std::shared_ptr<Subscriber> gone;
        {
            std::lock_guard lock(mutex);
            const auto found = std::find_if(subscribers.begin(), subscribers.end(),
                                            [id](const auto& s) { return s->id == id; });
            if (found == subscribers.end()) {
                return;
            }
            gone = std::move(*found);
            subscribers.erase(found);
            if (subscribers.empty()) {
                ended = std::move(pipeline);
                keyAsked = false;
                keyWaiting = false;
            }
        }
        // No call to its sink is in progress once this is had.
        { std::lock_guard calling(delivery); }
        gone.reset();
        ended.reset();  // the encoder stops here (when no push holds it)
    }

    void AskKeyFrame() {
        {
            std::lock_guard lock(mutex);
            if (!pipeline) {
                return;
            }
            keyAsked = true;
            poke = true;
        }
        wake.notify_one();
    }
};

H264Feed::Subscription::Subscription(Subscription&& other) noexcept
    : m_core(std::move(other.m_core)), m_id(std::exchange(other.m_id, 0)) {}

H264Feed::Subscription& H264Feed::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        Reset();
        m_core = std::move(other.m_core);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void H264Feed::Subscription::Reset() {
    if (m_core) {
        m_core->Unsubscribe(m_id);
        m_core.reset();
        m_id = 0;
    }
}

void H264Feed::Subscription::RequestKeyFrame() const {
    if (m_core) {
        m_core->AskKeyFrame();
    }
}

H264Feed::H264Feed(int framesPerSecond) : m_core(std::make_shared<Core>(framesPerSecond)) {}

H264Feed::~H264Feed() {
    Stop();
}

bool H264Feed::CheckElements(const std::string& what, std::string& error) {
    StartGStreamer();
    static constexpr std::pair<const char*, const char*> kElements[] = {
        {"appsrc", "gstreamer1.0-plugins-base"},       {"appsink", "gstreamer1.0-plugins-base"},
        {"videoconvert", "gstreamer1.0-plugins-base"}, {"x264enc", "gstreamer1.0-plugins-ugly"},
        {"h264parse", "gstreamer1.0-plugins-bad"},
    };
    for (const auto& [element, package] : kElements) {
        if (GstElementFactory* factory = gst_element_factory_find(element)) {
            gst_object_unref(factory);
        } else {
            error = what + ": the GStreamer element " + element + " is missing (package " +
                    package + ")";
            return false;
        }
    }
    return true;
}

bool H264Feed::Start(std::string& error) {
    StartGStreamer();
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->running) {
            return true;
        }
        m_core->running = true;
    }
    try {
        m_thread = std::thread([this] { Serve(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start the H.264 encoder's thread: ") + e.what();
        std::lock_guard lock(m_core->mutex);
        m_core->running = false;
        return false;
    }
    return true;
}

void H264Feed::Stop() {
    std::shared_ptr<FeedPipeline> ended;
    std::vector<std::shared_ptr<Core::Subscriber>> gone;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->running = false;
        gone = std::move(m_core->subscribers);
        m_core->subscribers.clear();
        ended = std::move(m_core->pipeline);
    }
    m_core->wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    { std::lock_guard calling(m_core->delivery); }
    gone.clear();
    ended.reset();
}

H264Feed::Subscription H264Feed::Subscribe(Sink sink) {
    Core& core = *m_core;
    auto subscriber = std::make_shared<Core::Subscriber>();
    subscriber->sink = std::move(sink);
    std::unique_lock lock(core.mutex);
    if (!core.running) {
        return {};
    }
    subscriber->id = core.nextId++;
    core.subscribers.push_back(subscriber);
    Subscription handle(m_core, subscriber->id);
    std::shared_ptr<FeedPipeline> started;
    if (core.pipeline) {
        core.keyAsked = true;  // the feed's thread asks the encoder
        core.poke = true;
    } else if ((core.pipeline = core.Build())) {
        core.starts.fetch_add(1, std::memory_order_relaxed);
        // Its first picture is a key frame: the newest is pushed as soon as
        // it plays, unless a new one comes first.
        core.keyAsked = false;
        core.keyWaiting = true;
        core.keyAt = core.keyDue = Clock::now();
        core.poke = true;
        started = core.pipeline;
    }
    lock.unlock();
    core.wake.notify_one();
    // Outside the lock: a start that hangs in the library (threads that
    // cannot be had) holds up no picture. When the last subscriber went
    // meanwhile, this is the last reference, and its end stops it again.
    if (started) {
        gst_element_set_state(started->pipeline, GST_STATE_PLAYING);
        started.reset();
    }
    return handle;
}

void H264Feed::OnPicture(const std::shared_ptr<const Picture>& picture) {
    {
        std::lock_guard lock(m_core->mutex);
        m_core->latest = picture;
        if (!m_core->pipeline) {
            return;
        }
    }
    m_core->Push(picture);
}

void H264Feed::RequestKeyFrame() {
    m_core->AskKeyFrame();
}

std::uint64_t H264Feed::encoded() const {
    return m_core->encoded.load(std::memory_order_relaxed);
}

int H264Feed::subscribers() const {
    std::lock_guard lock(m_core->mutex);
    return static_cast<int>(m_core->subscribers.size());
}

std::uint64_t H264Feed::starts() const {
    return m_core->starts.load(std::memory_order_relaxed);
}

// The feed's thread: key-frame requests to the encoder, the newest picture
// again for one that no new picture answered, and the repeats of a still
// scene. No reference to a pipeline is dropped under the lock (the last
// one stops it).
void H264Feed::Serve() {
    Core& core = *m_core;
    std::unique_lock lock(core.mutex);
    while (core.running) {
        core.poke = false;
        const auto now = Clock::now();
        if (core.pipeline && core.keyAsked) {
            core.keyAsked = false;
            core.keyWaiting = true;
            core.keyAt = now;
            core.keyDue = now + kKeyWait;
            std::shared_ptr<FeedPipeline> target = core.pipeline;
            lock.unlock();
            // Upstream from the sink: through the parser (which sends the
            // SPS and PPS with it) to the encoder.
            gst_element_send_event(target->sink, gst_video_event_new_upstream_force_key_unit(
                                                     GST_CLOCK_TIME_NONE, TRUE, 0));
            target.reset();
            lock.lock();
            continue;
        }
        std::shared_ptr<const Picture> again;
        if (core.pipeline && core.keyWaiting) {
            if (core.lastPush > core.keyAt) {
                core.keyWaiting = false;  // a picture went after the request
            } else if (now >= core.keyDue) {
                again = core.latest;
            }
        }
        if (!again && core.pipeline && core.latest && now - core.lastPush >= kRepeatAfter) {
            again = core.latest;
        }
        if (again) {
            lock.unlock();
            const bool pushed = core.Push(again);
            lock.lock();
            if (pushed) {
                core.keyWaiting = false;
            }
        }
        auto next = now + kRepeatAfter;
        if (core.pipeline) {
            next = std::min(next, core.lastPush + kRepeatAfter);
            if (core.keyWaiting) {
                next = std::min(next, core.keyDue);
            }
        }
        next = std::max(next, Clock::now() + kLookAgain);
        core.wake.wait_until(lock, next, [&] { return !core.running || core.poke; });
    }
}

}  // namespace gateway

#pragma GCC diagnostic pop
