#include "platform/media/Unknown.h"

namespace media {

CUnknown::CUnknown(IUnknown* outer) : owner_(outer ? outer : &inner_) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    if (riid == com::IID_IUnknown) {
        return GetInterface(&inner_, out);
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return ++m_cRef;
}

ULONG CUnknown::NonDelegatingRelease() {
    const ULONG count = --m_cRef;
    if (count == 0) {
        // Guards against the destructor's own AddRef/Release pairs (an
        // interface handed out and taken back while tearing down).
        m_cRef = 1;
        delete this;
    }
    return count;
}

}  // namespace media
