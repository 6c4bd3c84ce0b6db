#pragma once
// The gateway's one H.264 encoder, shared by every path that sends H.264
// (the RTSP server's clients, the publishers, the WebRTC sessions): fed
// once per new picture, it hands every subscriber the same access units.
//
// The stream: x264 at low latency (tune zerolatency: no frame look-ahead,
// no B-frames), constrained baseline, a key frame at least every second,
// each key frame after its SPS and PPS; Annex B byte stream, one access
// unit (one picture) at a time.
//
// Joining: the encoder runs only while at least one subscriber exists. The
// first subscriber starts it (its first picture is a key frame); each later
// one asks it for a key frame at once (a force-key-unit request), served by
// the next picture, or by the newest picture again when none comes within
// kKeyWait: a subscriber has its first key frame within about 100 ms
// whatever the scene. A subscriber is never handed a delta frame before its
// first key frame. RequestKeyFrame() asks again (a sink that had to drop a
// unit: its decoder needs a key frame to go on). The last subscriber's
// going stops the encoder.
//
// A still scene: when no new picture came for kRepeatAfter, the newest one
// goes to the encoder again, so that subscribers still get pictures (and
// key frames go on) and one that joins during it still starts.
//
// Threads:
// - OnPicture() on the publishing thread (the viewer's), one at a time;
//   Subscribe(), RequestKeyFrame(), dropping a Subscription, encoded(),
//   subscribers() on any thread; Start() and Stop() on the owner's.
// - Sinks are called on the encoder's output thread (GStreamer's streaming
//   thread that runs the encoder), one unit at a time, in order. A sink must
//   not block (it copies the unit, or its pointer, into a queue or an appsrc
//   of its own) and must not subscribe or drop a Subscription (dropping one
//   waits for the call in progress).
// - The feed's own thread (started by Start()) serves the key-frame requests
//   and the repeats of a still scene.
// - Core::mutex guards the subscribers, the pipeline that runs, the newest
//   picture and the times of the last push and the requests; Core::delivery
//   is held while sinks are called (so that a Subscription dropped has no
//   call in progress once its destructor returns); Core::push serialises the
//   pushes into the encoder. Order: delivery, then mutex; push, then mutex.
//   No lock is held while a pipeline changes state.
//
// Ownership: the feed owns its pipeline. A Subscription holds the feed's
// core, so one that outlives the feed is harmless (the feed's Stop() ended
// the encoder; the sink is not called again).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/gateway/lib/Picture.h"

namespace gateway {

class H264Feed {
public:
    struct AccessUnit {
        std::vector<std::uint8_t> bytes;  // Annex B byte stream: start codes, then NAL units
        bool key = false;                 // an IDR picture (its SPS and PPS before it)
        // When its picture was pushed into the encoder, on GStreamer's
        // system clock (the monotonic clock, as std::chrono::steady_clock):
        // a pipeline of a subscriber's own stamps the unit with it less its
        // base time (FeedTap), so the pictures keep their spacing whatever
        // the encoder's delay.
        std::chrono::nanoseconds pts{0};
    };
    using Sink = std::function<void(std::shared_ptr<const AccessUnit>)>;

    struct Core;

    // One subscriber: its sink is called with each unit until the handle is
    // dropped (destroyed, Reset() or assigned over). Movable, not copyable.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { Reset(); }
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // Unsubscribes: once this returns, the sink is not called again.
        void Reset();
        // Asks the encoder for a key frame soon (see above); any thread.
        void RequestKeyFrame() const;
        explicit operator bool() const { return m_core != nullptr; }

    private:
        friend class H264Feed;
        Subscription(std::shared_ptr<Core> core, std::uint64_t id)
            : m_core(std::move(core)), m_id(id) {}
        std::shared_ptr<Core> m_core;
        std::uint64_t m_id = 0;
    };

    // How long a key-frame request waits for a new picture before the
    // newest is pushed again.
    static constexpr std::chrono::milliseconds kKeyWait{40};
    static constexpr std::chrono::milliseconds kRepeatAfter{500};

    // `framesPerSecond`: the rate the stream announces, and key frames come
    // at least every that many pictures.
    explicit H264Feed(int framesPerSecond = 30);
    ~H264Feed();
    H264Feed(const H264Feed&) = delete;
    H264Feed& operator=(const H264Feed&) = delete;

    // Whether the elements the encoder needs are here; false, with one line
    // naming the element and its Debian package in `error`, when one is not.
    // `what` begins the line ("cannot serve RTSP").
    static bool CheckElements(const std::string& what, std::string& error);

    // Starts the feed's thread (no encoder yet); false with the reason in
    // `error`. Before any Subscribe().
    bool Start(std::string& error);
    // Ends the encoder and the thread; subscriptions left are dropped (their
    // sinks are not called again). Idempotent.
    void Stop();

    // A new subscriber (see above). Before Start() or after Stop(): an
    // empty handle, whose sink is never called.
    Subscription Subscribe(Sink sink);

    // A key frame soon, as Subscription::RequestKeyFrame() asks; any thread,
    // a sink's too.
    void RequestKeyFrame();

    // The newest picture: to the encoder while it runs, kept for the next
    // start and for repeats either way.
    void OnPicture(const std::shared_ptr<const Picture>& picture);

    // Pictures pushed into the encoder so far (new ones, repeats).
    std::uint64_t encoded() const;
    int subscribers() const;
    // Encoders started so far (one for each time subscribers came after none).
    std::uint64_t starts() const;

private:
    void Serve();

    const std::shared_ptr<Core> m_core;
    std::thread m_thread;
};

}  // namespace gateway
