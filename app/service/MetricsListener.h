#pragma once
// velunor-relay's metrics over HTTP: a listener of its own that answers
// GET /metrics with the relay's counters in the Prometheus text format
// (RelayMetrics.h) and anything else with 404, over HTTP/1.0 (one request
// a connection, then the connection is closed).
//
// It never touches the main thread's work: it runs on a thread of its own,
// one connection at a time, and reads only the metrics' atomics. A client
// is bounded: its request (the request line and headers) must fit in
// kMaxRequestBytes and come within kRequestTimeoutMs, and each send may
// wait kSendTimeoutMs; past a bound the connection is answered 400 or
// closed. So a slow or hostile client holds up only the other scrapes,
// never the frame tick.
//
// Ownership: the listener owns its socket and thread; the metrics are the
// caller's and outlive it.
//
// Threads: Start and Stop on the main thread; the serving thread runs
// Serve from Start until Stop joins it. Stop wakes a blocked accept or
// receive at once by shutting the sockets down (m_stopping and
// m_connection are the only state the two threads share).

#include <atomic>
#include <cstdint>
#include <thread>

#include "app/service/RelayOptions.h"
#include "platform/sock/WinSock.h"

namespace velunor {

struct RelayMetrics;

class CMetricsListener {
public:
    static constexpr int kMaxRequestBytes = 4096;
    static constexpr int kRequestTimeoutMs = 2000;
    static constexpr int kSendTimeoutMs = 1000;

    explicit CMetricsListener(const RelayMetrics& metrics);
    // Stop.
    ~CMetricsListener();
    CMetricsListener(const CMetricsListener&) = delete;
    CMetricsListener& operator=(const CMetricsListener&) = delete;

    // Listens on the address and starts the serving thread. On failure one
    // line on stderr ("velunor: cannot listen on metrics port N: reason")
    // and false. Called once.
    bool Start(const MetricsAddress& where);
    // Ends the serving thread (a request being answered is cut short) and
    // closes the socket. A second call does nothing.
    void Stop();

private:
    void Serve();
    void Answer(ws::SOCKET connection);

    const RelayMetrics& m_metrics;
    ws::SOCKET m_socket;  // the listening socket; 0 while there is none
    bool m_started;       // Start began a socket-library use
    std::atomic<bool> m_stopping;
    std::atomic<ws::SOCKET> m_connection;  // the one being answered; 0: none
    std::thread m_thread;
};

}  // namespace velunor
