#pragma once
// A sink filter for the camera tests: one input pin that accepts the listed
// video subtypes and records every sample it receives (bytes, times, data
// length, a format change it brings) and end of stream. Receive returns at
// once: no scheduling. The streaming thread records; the test reads through
// Snapshot/WaitFor, both under the sink's mutex.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/BaseFilter.h"
#include "platform/media/BaseInputPin.h"
#include "platform/media/internal/SourceFormats.h"

namespace sink {

struct Received {
    std::vector<std::uint8_t> bytes;  // the sample's actual data
    long actualLength = 0;
    long bufferSize = 0;
    media::REFERENCE_TIME start = 0;
    media::REFERENCE_TIME end = 0;
    bool timed = false;
    std::optional<media::VideoFormat> newFormat;  // a type the sample brought
};

struct Record {
    std::vector<Received> samples;
    int endOfStream = 0;
    std::optional<media::VideoFormat> connected;
};

class CRecordingSink;

class CRecordingPin final : public media::CBaseInputPin {
public:
    CRecordingPin(CRecordingSink* sink, media::CCritSec* lock);
    media::HRESULT CheckMediaType(const media::CMediaType* mt) override;
    media::HRESULT SetMediaType(const media::CMediaType* mt) override;
    media::HRESULT Receive(media::IMediaSample* sample) override;
    media::HRESULT EndOfStream() override;

private:
    CRecordingSink* m_pSink;
};

class CRecordingSink final : public media::CBaseFilter {
public:
    explicit CRecordingSink(std::vector<media::GUID> subtypes);
    int GetPinCount() override { return 1; }
    media::CBasePin* GetPin(int n) override { return n == 0 ? &m_Pin : nullptr; }

    Record Snapshot();
    template <typename Fn>
    bool WaitFor(Fn fn, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return fn(m_Record); });
    }

private:
    friend class CRecordingPin;
    media::CCritSec m_FilterLock;
    const std::vector<media::GUID> m_Subtypes;
    CRecordingPin m_Pin;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    Record m_Record;
    std::optional<media::VideoFormat> m_PendingChange;  // the streaming thread's
};

}  // namespace sink
