#pragma once
// What an endpoint has done, for a reader on another thread (the relay's
// metrics listener): counters that only grow and the slots' gauges, each
// an atomic written with relaxed order, so that keeping them costs the
// main thread one uncontended add per event and never a lock or a wait.
// A reader sees each value on its own; values read one after another may
// be from moments a few events apart.
//
// Ownership: whoever hosts the endpoint (velunor-relay's service) owns the
// counters and gives the endpoint a pointer to them before Start; they
// outlive the endpoint. Without them (velunor's main window) nothing is
// counted.
//
// Threads: written on the endpoint's thread (the main thread), read from
// any thread.

#include <atomic>
#include <cstdint>

namespace velunor {

struct RelayCounters {
    // Gauges: slots with a viewer connection, and those with a registered
    // datagram address.
    std::atomic<std::uint32_t> slotsTaken{0};
    std::atomic<std::uint32_t> viewersRegistered{0};
    // Counters since the start.
    std::atomic<std::uint64_t> datagramsSent{0};  // frame datagrams the system took
    std::atomic<std::uint64_t> sendFailures{0};   // frame datagrams it refused
    std::atomic<std::uint64_t> viewersJoined{0};  // connections that took a slot
    std::atomic<std::uint64_t> fullHouse{0};      // times a viewer had to wait
    std::atomic<std::uint64_t> junkDatagrams{0};  // datagrams that were no registration
    std::atomic<std::uint64_t> refusedRegistrations{0};
    std::atomic<std::uint64_t> junkReads{0};      // junk read on viewer connections
    std::atomic<std::uint64_t> linesHeldBack{0};  // viewer lines beyond the log's burst

    static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) {
        counter.fetch_add(n, std::memory_order_relaxed);
    }
};

}  // namespace velunor
