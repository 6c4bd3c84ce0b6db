/*
 * Turns a stream of YUY2 or YUYV pictures into RGB24 pictures of the same size. The input pin
 * stores each agreed type in the filter, and the output pin derives its type and buffer size from
 * it, so the input has to be connected first. While streaming, the input pin's Receive hands each
 * accepted sample to Convert, which fills a buffer from the output pin and delivers it on the same
 * call. End of stream, flushes and new segments take the same route. The stored format has its own
 * lock, apart from the filter lock that the pins share.
 */
#include "platform/media/internal/FormatConverter.h"

#include <algorithm>
#include <memory>

#include "platform/media/BaseFilter.h"
#include "platform/media/BaseInputPin.h"
#include "platform/media/BaseOutputPin.h"
#include "platform/media/PixelConvert.h"
#include "platform/media/internal/SourceFormats.h"

namespace media {

namespace {

// Both subtypes pass through the same conversion routine in Convert, so nothing after this test
// tells them apart.
bool IsYuv422(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YUYV;
}

class CFormatConverter;

class CConverterInputPin final : public CBaseInputPin {
public:
    CConverterInputPin(CFormatConverter* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

private:
    // Not a counted reference: the pin is a member of the filter it points to, so the filter
    // outlives it.
    CFormatConverter* m_pConverter;
};

class CConverterOutputPin final : public CBaseOutputPin {
public:
    CConverterOutputPin(CFormatConverter* filter, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

private:
    CFormatConverter* m_pConverter;
};

class CFormatConverter final : public CBaseFilter {
public:
    CFormatConverter()
        : CBaseFilter(L"Format Converter", nullptr, &m_FilterLock, CLSID_FormatConverter),
          m_Input(this, &m_FilterLock),
          m_Output(this, &m_FilterLock) {}

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        return n == 0   ? static_cast<CBasePin*>(&m_Input)
               : n == 1 ? static_cast<CBasePin*>(&m_Output)
                        : nullptr;
    }

    // The input's format, or false while it has none.
    bool InputFormat(VideoFormat* format) {
        // Format and flag are read under one lock, so they belong together. The format is copied
        // out even when the answer is false, and is then stale or empty.
        CAutoLock guard(&m_FormatLock);
        *format = m_InputFormat;
        return m_bHaveInput;
    }
    void SetInputFormat(const VideoFormat& format) {
        CAutoLock guard(&m_FormatLock);
        m_InputFormat = format;
        m_bHaveInput = true;
    }
    // Drops just the flag. The next SetMediaType then finds no previous format, so a new
    // connection does not count as a change in mid-stream.
    void ClearInputFormat() {
        CAutoLock guard(&m_FormatLock);
        m_bHaveInput = false;
    }
    // The input allocator's buffer size, for sizing the output's.
    long InputBufferBytes() {
        com::Ref<IMemAllocator> allocator;
        ALLOCATOR_PROPERTIES props{};
        if (com::SUCCEEDED(m_Input.GetAllocator(allocator.Put())) &&
            com::SUCCEEDED(allocator->GetProperties(&props))) {
            return props.cbBuffer;
        }
        // Without an allocator or its properties the answer is 0, which loses every std::max in
        // DecideBufferSize.
        return 0;
    }

    CConverterOutputPin& Output() { return m_Output; }

    // The streaming thread's work for one input sample.
    HRESULT Convert(IMediaSample* in) {
        // One copy serves the whole sample, so size and stride agree even if the stored format is
        // replaced meanwhile.
        VideoFormat format{};
        if (!InputFormat(&format)) {
            return VFW_E_NOT_CONNECTED;
        }
        BYTE* src = nullptr;
        if (com::FAILED(in->GetPointer(&src)) || !src) {
            return com::E_POINTER;
        }
        const auto width = static_cast<std::size_t>(format.width);
        const auto height = static_cast<std::size_t>(format.height);
        const std::size_t srcStride = Yuy2Stride(width);
        // The sign is tested before the cast, since a negative length would become a huge size_t
        // and pass as long enough. A 640 x 480 picture at 2 bytes a pixel needs 614400 bytes.
        if (in->GetActualDataLength() < 0 ||
            static_cast<std::size_t>(in->GetActualDataLength()) < srcStride * height) {
            return com::S_FALSE;  // a short sample: nothing whole to convert, skipped
        }
        com::Ref<IMediaSample> out;
        const HRESULT got = m_Output.GetDeliveryBuffer(out.Put(), nullptr, nullptr, 0);
        if (com::FAILED(got)) {
            return got;
        }
        const VideoFormat rgb{MEDIASUBTYPE_RGB24, format.width, format.height,
                              format.avgTimePerFrame};
        const std::size_t bytes = Rgb24ImageSize(width, height);
        BYTE* dst = nullptr;
        // The capacity is checked against the present format, not the one the buffers were sized
        // for, because the input may have grown since DecideBufferSize ran.
        if (com::FAILED(out->GetPointer(&dst)) || !dst ||
            static_cast<std::size_t>(out->GetSize()) < bytes) {
            return VFW_E_BUFFER_OVERFLOW;  // a format change past what the buffers hold
        }
        // After a size change, the first picture to get this far carries the new type downstream.
        // The early returns above leave the flag set, so a skipped sample does not lose the
        // announcement.
        if (m_bOutputTypeChanged) {
            CMediaType type = MakeVideoType(rgb);
            out->SetMediaType(&type);
            m_bOutputTypeChanged = false;
        }
        ConvertYuy2ToRgb24(src, srcStride, width, height, dst);
        out->SetActualDataLength(static_cast<long>(bytes));
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        const HRESULT timed = in->GetTime(&start, &end);
        // Both codes tested here are successes, so a plain success test could not tell a missing
        // stop time from a full pair. With any other result the output's times are not touched.
        if (timed == com::S_OK) {
            out->SetTime(&start, &end);
        } else if (timed == VFW_S_NO_STOP_TIME) {
            out->SetTime(&start, nullptr);
        }
        // S_FALSE, the answer for no, is also a success code, hence the comparison with S_OK.
        out->SetSyncPoint(in->IsSyncPoint() == com::S_OK ? win::TRUE : win::FALSE);
        out->SetDiscontinuity(in->IsDiscontinuity() == com::S_OK ? win::TRUE : win::FALSE);
        return m_Output.Deliver(out.Get());
    }

    // A sample brought a new input type while streaming.
    void NoteFormatChange() { m_bOutputTypeChanged = true; }

private:
    // Members are built in this order and destroyed in reverse, so the locks exist before the pins
    // and outlast them.
    CCritSec m_FilterLock;
    CCritSec m_FormatLock;
    VideoFormat m_InputFormat GUARDED_BY(m_FormatLock){};
    bool m_bHaveInput GUARDED_BY(m_FormatLock) = false;
    bool m_bOutputTypeChanged = false;  // the streaming thread's
    CConverterInputPin m_Input;
    CConverterOutputPin m_Output;
};

CConverterInputPin::CConverterInputPin(CFormatConverter* filter, CCritSec* lock)
    : CBaseInputPin(filter, lock, L"Input"), m_pConverter(filter) {}

HRESULT CConverterInputPin::CheckMediaType(const CMediaType* mt) {
    VideoFormat format{};
    if (!mt || !ReadVideoType(*mt, &format) || !IsYuv422(format.subtype)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return com::S_OK;
}

HRESULT CConverterInputPin::SetMediaType(const CMediaType* mt) {
    const HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (com::FAILED(hr)) {
        return hr;
    }
    VideoFormat format{};
    if (!ReadVideoType(*mt, &format)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    VideoFormat previous{};
    // The old format has to be read before SetInputFormat overwrites it. Going from 640 x 480 to
    // 320 x 240 is noted; going from YUY2 to YUYV at the same size is not, as the RGB24 picture
    // keeps its shape.
    const bool had = m_pConverter->InputFormat(&previous);
    m_pConverter->SetInputFormat(format);
    if (had && (previous.width != format.width || previous.height != format.height)) {
        m_pConverter->NoteFormatChange();
    }
    return com::S_OK;
}

HRESULT CConverterInputPin::BreakConnect() {
    // From here on the output pin answers VFW_E_NOT_CONNECTED to type and buffer questions.
    m_pConverter->ClearInputFormat();
    return CBaseInputPin::BreakConnect();
}

HRESULT CConverterInputPin::Receive(IMediaSample* sample) {
    if (!sample) {
        return com::E_POINTER;
    }
    // This runs before Convert so that a type arriving with the sample is in force when the format
    // is read. S_FALSE also ends the call here, not just failures.
    const HRESULT hr = CBaseInputPin::Receive(sample);  // streaming state, type change
    if (hr != com::S_OK) {
        return hr;
    }
    const HRESULT converted = m_pConverter->Convert(sample);
    // A short sample (S_FALSE) and one too large for the buffers are dropped with S_OK, so the
    // source keeps sending. Other failures go back upstream.
    return com::FAILED(converted) && converted != VFW_E_BUFFER_OVERFLOW ? converted : com::S_OK;
}

HRESULT CConverterInputPin::EndOfStream() {
    const HRESULT hr = CBaseInputPin::EndOfStream();
    if (com::FAILED(hr)) {
        return hr;
    }
    return m_pConverter->Output().DeliverEndOfStream();
}

HRESULT CConverterInputPin::BeginFlush() {
    // The base result is not looked at: downstream hears of the flush in either case, and its
    // answer is the one returned. EndFlush and NewSegment work alike.
    CBaseInputPin::BeginFlush();
    return m_pConverter->Output().DeliverBeginFlush();
}

HRESULT CConverterInputPin::EndFlush() {
    CBaseInputPin::EndFlush();
    return m_pConverter->Output().DeliverEndFlush();
}

HRESULT CConverterInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    CBaseInputPin::NewSegment(tStart, tStop, rate);
    return m_pConverter->Output().DeliverNewSegment(tStart, tStop, rate);
}

CConverterOutputPin::CConverterOutputPin(CFormatConverter* filter, CCritSec* lock)
    : CBaseOutputPin(filter, lock, L"Output"), m_pConverter(filter) {}

HRESULT CConverterOutputPin::CheckMediaType(const CMediaType* mt) {
    VideoFormat input{};
    VideoFormat proposed{};
    if (!m_pConverter->InputFormat(&input)) {
        return VFW_E_NOT_CONNECTED;
    }
    // The order matters: the header is looked into only after ReadVideoType has accepted the
    // block. A negative biHeight means top-down rows, which this output refuses.
    if (!mt || !ReadVideoType(*mt, &proposed) || !(proposed.subtype == MEDIASUBTYPE_RGB24) ||
        proposed.width != input.width || proposed.height != input.height ||
        VideoInfoOf(*mt)->bmiHeader.biHeight < 0) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return com::S_OK;
}

HRESULT CConverterOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return com::E_INVALIDARG;
    }
    VideoFormat input{};
    if (!m_pConverter->InputFormat(&input)) {
        return VFW_E_NOT_CONNECTED;
    }
    // There is a single type to offer, at position 0, with the input's size and frame time.
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    if (!mt) {
        return com::E_POINTER;
    }
    *mt = MakeVideoType(
        VideoFormat{MEDIASUBTYPE_RGB24, input.width, input.height, input.avgTimePerFrame});
    // A missing format block is taken as a failed allocation.
    return mt->pbFormat ? com::S_OK : com::E_OUTOFMEMORY;
}

// Buffers large enough for the current picture and for any picture that
// fits the input's buffers (a YUY2 picture of B bytes needs at most 9B/4
// bytes as padded RGB24), so a format change in mid-stream still fits.
HRESULT CConverterOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) {
        return com::E_POINTER;
    }
    VideoFormat input{};
    if (!m_pConverter->InputFormat(&input)) {
        return VFW_E_NOT_CONNECTED;
    }
    const long needed = ImageBytes(MEDIASUBTYPE_RGB24, input.width, input.height);
    // Dividing first keeps the intermediate value small. An input buffer of 614400 bytes gives
    // 1382400, more than the 921600 that 640 x 480 needs as RGB24, which leaves room for a larger
    // picture later.
    const long fromInput = m_pConverter->InputBufferBytes() / 4 * 9;
    ALLOCATOR_PROPERTIES wanted = *request;
    // The caller's figures are raised where too low, not reduced. With two buffers, one can be
    // filled while downstream still holds the other.
    wanted.cBuffers = std::max(wanted.cBuffers, 2L);
    wanted.cbBuffer = std::max({wanted.cbBuffer, needed, fromInput});
    wanted.cbAlign = std::max(wanted.cbAlign, 1L);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (com::FAILED(hr)) {
        return hr;
    }
    // The allocator may grant less than was asked. Room for the current picture is required, but
    // less than fromInput is accepted, and Convert's capacity check then catches a picture that
    // outgrows it.
    return actual.cbBuffer < needed ? com::E_FAIL : com::S_OK;
}

}  // namespace

HRESULT CreateFormatConverter(IUnknown* outer, REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (outer) {
        return com::CLASS_E_NOAGGREGATION;
    }
    try {
        // The local reference holds the filter while QueryInterface runs; on success the caller
        // owns the reference that call adds. Running out of memory becomes an HRESULT, so that
        // exception does not reach the COM caller.
        com::Ref<IBaseFilter> filter(new CFormatConverter());
        return filter->QueryInterface(riid, out);
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
}

}  // namespace media
