/*
 * Manages what a media type record owns, its format block and its pUnk reference, so that each
 * copy can be freed on its own. The free functions do this for plain records, and CMediaType calls
 * them from its constructors, assignments and destructor. A record without a block has a null
 * pbFormat and a zero cbFormat; the comparisons rely on the two changing together. The
 * constructors and assignments return no result code, so a failed allocation shows there only as a
 * missing block.
 */
#include "platform/media/MediaType.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/com/Runtime.h"

namespace media {

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) {
        com::CoTaskMemFree(mt.pbFormat);
    }
    // Clearing the fields makes a second call on the same record harmless; the block and the
    // reference are given up once.
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return;
    }
    FreeMediaType(*mt);
    com::CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (!target || !source) {
        return com::E_POINTER;
    }
    *target = *source;
    // The reference is taken before the allocation that can fail, so even a failed copy owns it
    // and must still be freed.
    if (source->pUnk) {
        source->pUnk->AddRef();
    }
    // The plain assignment also copied the source's pbFormat. Each branch replaces it, or two
    // records would free the same block.
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            return com::E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
        target->cbFormat = 0;
    }
    return com::S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    if (!source) {
        return nullptr;
    }
    auto* mt = static_cast<AM_MEDIA_TYPE*>(com::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) {
        return nullptr;
    }
    // Neither pointer is null here, so failure means the format block could not be had. The record
    // is fully written by then, and DeleteMediaType can release its pUnk reference.
    if (com::FAILED(CopyMediaType(mt, source))) {
        DeleteMediaType(mt);
        return nullptr;
    }
    return mt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE{} {
    bFixedSizeSamples = 1;
    lSampleSize = 1;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} {
    // A failed copy leaves a type without format block, as SetFormat does.
    CopyMediaType(this, &other);
}

CMediaType::CMediaType(const CMediaType& other)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    // Assigning a type to itself must do nothing, because FreeMediaType would destroy the source
    // before it is copied.
    if (&other != this) {
        FreeMediaType(*this);
        CopyMediaType(this, &other);
    }
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

HRESULT CMediaType::SetFormat(const void* data, std::size_t length) {
    BYTE* block = AllocFormatBuffer(length);
    // A null block is an error only for a nonzero length; for length zero it is the normal answer
    // and leaves the type without a format.
    if (length != 0 && !block) {
        return com::E_OUTOFMEMORY;
    }
    if (length != 0) {
        std::memcpy(block, data, length);
    }
    return com::S_OK;
}

BYTE* CMediaType::AllocFormatBuffer(std::size_t length) {
    // The old block goes before the length is checked, so a refused or failed request loses it
    // too.
    ResetFormatBuffer();
    if (length == 0 || length > std::numeric_limits<ULONG>::max()) {
        return nullptr;
    }
    pbFormat = static_cast<BYTE*>(com::CoTaskMemAlloc(length));
    if (!pbFormat) {
        return nullptr;
    }
    std::memset(pbFormat, 0, length);
    cbFormat = static_cast<ULONG>(length);
    return pbFormat;
}

void CMediaType::SetSampleSize(ULONG size) {
    // Zero means samples of varying size. lSampleSize then keeps its former value, so it counts
    // only while bFixedSizeSamples is set.
    if (size == 0) {
        bFixedSizeSamples = 0;
    } else {
        bFixedSizeSamples = 1;
        lSampleSize = size;
    }
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == com::GUID_NULL || subtype == com::GUID_NULL || formattype == com::GUID_NULL;
}

// GUID_NULL in partial matches anything. Format bytes are compared only when partial names a
// format type and carries a block.
bool CMediaType::MatchesPartial(const CMediaType& partial) const {
    if (!(partial.majortype == com::GUID_NULL) && !(partial.majortype == majortype)) {
        return false;
    }
    if (!(partial.subtype == com::GUID_NULL) && !(partial.subtype == subtype)) {
        return false;
    }
    if (!(partial.formattype == com::GUID_NULL)) {
        if (!(partial.formattype == formattype)) {
            return false;
        }
        // The lengths are compared first, which keeps memcmp inside both blocks.
        if (partial.cbFormat != 0 && (partial.cbFormat != cbFormat ||
                                      std::memcmp(partial.pbFormat, pbFormat, cbFormat) != 0)) {
            return false;
        }
    }
    return true;
}

// Sample size, the compression flag and pUnk do not take part in equality.
bool CMediaType::operator==(const CMediaType& other) const {
    return majortype == other.majortype && subtype == other.subtype &&
           formattype == other.formattype && cbFormat == other.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) {
        com::CoTaskMemFree(pbFormat);
    }
    pbFormat = nullptr;
    cbFormat = 0;
}

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& mt) {
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) {
        return nullptr;
    }
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

VIDEOINFOHEADER* VideoInfoOf(AM_MEDIA_TYPE& mt) {
    return const_cast<VIDEOINFOHEADER*>(VideoInfoOf(static_cast<const AM_MEDIA_TYPE&>(mt)));
}

std::int64_t DibRowBytes(std::int64_t width, int bitCount) {
    if (width < 0 || bitCount <= 0 || width > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    const std::int64_t bits = width * bitCount;
    // Width 5 at 24 bits is 120 bits: (120 + 31) / 32 gives 4 words, so 16 bytes.
    return ((bits + 31) / 32) * 4;
}

}  // namespace media
