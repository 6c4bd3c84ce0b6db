#pragma once
// An RTSP or RTSPS client of GStreamer's (rtspsrc over TCP, decoded to RGB)
// that keeps playing while the test does other work: Poll() takes what has
// been decoded so far without waiting. With a CA file, an rtsps:// server's
// certificate is checked against it (and the address in the URL).
// One thread per object; the pipeline runs on GStreamer's threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gatewaytest {

// How long a client is given to play or fail: a liveness bound, for a
// loaded machine under a sanitizer (where the encoder in the gateway and
// the decoder here are slow to start), not a measure of speed.
inline constexpr std::chrono::seconds kRtspPlayLimit{40};

class RtspWatch {
public:
    // `userPassword` "user:password", or empty.
    explicit RtspWatch(const std::string& url, const std::string& userPassword = "",
                       const std::string& caFile = "");
    ~RtspWatch();
    RtspWatch(const RtspWatch&) = delete;
    RtspWatch& operator=(const RtspWatch&) = delete;

    // The pictures decoded so far, counting those taken now; false from
    // `failed()` once the client reported an error (a refused password or
    // certificate among them).
    int Poll();
    bool failed() const { return m_failed; }
    std::string error() const { return m_error; }
    const std::vector<std::uint8_t>& last() const { return m_last; }  // RGB, 128 x 120
    // The first picture's size; 0 before it came.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The time stamps of the first and the last picture (set where the
    // server pushed them), in seconds; -1 before one came.
    double firstPts() const { return m_firstPts; }
    double lastPts() const { return m_lastPts; }

private:
    struct Pipeline;
    std::unique_ptr<Pipeline> m_pipeline;
    int m_samples = 0;
    bool m_failed = false;
    std::string m_error;
    std::vector<std::uint8_t> m_last;
    int m_width = 0;
    int m_height = 0;
    double m_firstPts = -1;
    double m_lastPts = -1;
};

}  // namespace gatewaytest
