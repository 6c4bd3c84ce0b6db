#pragma once
// One viewer of a benchmark run, from the viewer library on a thread of its
// own, keeping the arrivals of new pictures while the run records.
//
// Threads: made and destroyed on the run's thread; the client's thread
// appends to `arrivals` (never past the room reserved) until the client
// stops, after which the run's thread reads them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/viewer/lib/ClientThread.h"

namespace relaybench {

struct BenchViewer {
    struct Arrival {
        std::uint8_t blue;  // the ramp's frame number mod 256
        std::chrono::steady_clock::time_point at;
    };

    BenchViewer(std::uint16_t port, const std::atomic<bool>& recording, std::size_t room)
        : client(Options(port), [this, &recording](const viewer::FrameView& frame) {
              if (frame.changed && recording.load(std::memory_order_relaxed) &&
                  arrivals.size() < arrivals.capacity()) {
                  arrivals.push_back(Arrival{frame.picture[2], frame.arrival});
              }
          }) {
        arrivals.reserve(room);
    }

    static viewer::ClientOptions Options(std::uint16_t port) {
        viewer::ClientOptions options;
        options.host = "127.0.0.1";
        options.port = port;
        return options;
    }

    std::vector<Arrival> arrivals;  // written by the client's thread until Stop()
    viewer::ClientThread client;
};

}  // namespace relaybench
