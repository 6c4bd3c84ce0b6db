#pragma once
// The output pin of a source filter (a camera): it delivers samples from a
// streaming thread of its own.
//
// Life of the thread: Active (the filter leaves State_Stopped) commits the
// allocator and starts the thread; the thread waits until the filter first
// runs (Run gives the clock time of stream time 0), then runs StreamMain.
// Inactive (Stop) asks the thread to end, decommits the allocator (so a
// GetDeliveryBuffer that waits returns), flushes downstream for the moment
// of the join (so a renderer holding a sample until it is due lets go, in
// whatever order the graph stops its filters) and joins the thread.
//
// Threads and locks: Active, Run and Inactive come from the main thread
// with the filter lock held; StreamMain never takes the filter lock, so the
// join under it cannot deadlock. m_StateMutex guards the run/stop flags and
// the start time, and is a leaf.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/media/BaseOutputPin.h"

namespace media {

class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(CBaseFilter* filter, CCritSec* lock, const wchar_t* pinName);
    // Joins the thread if a derived class has not (it must stop it first:
    // StreamMain is a virtual of the derived class).
    ~CSourceStream() override;

    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Inactive() override;

protected:
    // The streaming thread's work, from the first Run until it returns.
    // Returns when StopRequested() or when the stream has ended.
    virtual void StreamMain() = 0;

    // Whether Stop has asked the thread to end.
    bool StopRequested();
    // Sleeps until deadline; false (at once) when Stop asks the thread to end.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // The clock time at which stream time 0 falls (from the last Run).
    REFERENCE_TIME RunStartTime();
    // The stream time now: the graph clock's time minus the run's start, or
    // the time since the thread began streaming when the filter has no clock.
    REFERENCE_TIME StreamTimeNow();
    // Ends the stream: EndOfStream downstream and, when eventCode is not 0,
    // that event to the graph (EC_DEVICE_LOST for a device that has gone).
    void EndStream(long eventCode);
    // Stops the thread and joins it; for a derived destructor. Any thread but
    // the streaming thread.
    void StopThread();

private:
    void ThreadMain();

    std::mutex m_StateMutex;
    std::condition_variable m_StateChanged;
    bool m_bStop = false;                                 // guarded by m_StateMutex
    bool m_bRunning = false;                              // guarded by m_StateMutex: Run came
    REFERENCE_TIME m_tRunStart = 0;                       // guarded by m_StateMutex
    std::chrono::steady_clock::time_point m_StreamBegan;  // the thread's own
    std::thread m_Thread;  // started and joined on the main thread
};

}  // namespace media
