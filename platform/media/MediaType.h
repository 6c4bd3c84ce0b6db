#pragma once
// Media types and the video format block.
//
// An AM_MEDIA_TYPE owns its format block (pbFormat, cbFormat bytes, from
// com::CoTaskMemAlloc) and holds a reference in pUnk when that is set.
// CMediaType is the same record with value semantics: copies duplicate the
// format block, destruction frees it.
//
// Threads: plain values, one object on one thread at a time; any thread.

#include <cstddef>
#include <cstdint>

#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"
#include "platform/media/Guids.h"
#include "platform/win/GdiTypes.h"
#include "platform/win/Types.h"

namespace media {

using com::HRESULT;
using com::ULONG;
using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::LONG;

// Time in 100-nanosecond units.
using REFERENCE_TIME = std::int64_t;
inline constexpr REFERENCE_TIME UNITS = 10'000'000;  // one second

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    com::IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct VIDEOINFOHEADER {
    win::RECT rcSource;
    win::RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    win::BITMAPINFOHEADER bmiHeader;
};

// Frees the format block and the pUnk reference, and leaves the record with
// no format (the GUIDs stay). Safe on a record that has none.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then frees the record itself (from CoTaskMemAlloc or
// CreateMediaType). Null does nothing.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into target (whose old contents are not freed). E_OUTOFMEMORY
// leaves target without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A task-allocated deep copy, for the Next of a media-type enumerator and for
// IMediaSample::GetMediaType. Null when memory runs out or source is null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    CMediaType(const AM_MEDIA_TYPE& other);  // NOLINT: a copy of the plain record
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    // Replaces the format block with a copy of length bytes at data.
    // E_OUTOFMEMORY leaves the type without a format block.
    HRESULT SetFormat(const void* data, std::size_t length);
    // A zeroed format block of length bytes; null if it cannot be had.
    BYTE* AllocFormatBuffer(std::size_t length);
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    void SetType(const GUID& type) { majortype = type; }
    void SetSubtype(const GUID& type) { subtype = type; }
    void SetFormatType(const GUID& type) { formattype = type; }
    void SetSampleSize(ULONG size);
    void SetTemporalCompression(bool compressed) { bTemporalCompression = compressed ? 1 : 0; }

    // Whether the type is only partly given: majortype, subtype or formattype
    // is GUID_NULL.
    bool IsPartiallySpecified() const;
    // Compares major, sub and format type and the format block bytes.
    bool MatchesPartial(const CMediaType& partial) const;
    bool operator==(const CMediaType& other) const;

    // Frees the format block (the GUIDs stay).
    void ResetFormatBuffer();
};

// The format block read as a VIDEOINFOHEADER, or null when it is smaller
// than one (or absent). Does not look at formattype.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& mt);
VIDEOINFOHEADER* VideoInfoOf(AM_MEDIA_TYPE& mt);

// Bytes in one row of a DIB: bits per pixel times width, rounded up to four
// bytes. Zero for a negative width or a result that does not fit.
std::int64_t DibRowBytes(std::int64_t width, int bitCount);

}  // namespace media
