#pragma once
// Per-thread initialisation, object creation over a class registry, and the
// task allocator.
//
// Threads: CoInitialize/CoUninitialize count per thread. The class registry
// is shared by all threads and guarded by its own lock; factories run
// outside it.

#include <cstddef>
#include <functional>

#include "platform/com/Unknown.h"

namespace com {

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// S_OK for the thread's first call, S_FALSE for a nested one. Each
// successful call must be matched by one CoUninitialize.
HRESULT CoInitialize(void* reserved = nullptr);
// Undoes one CoInitialize of this thread; does nothing on a thread with none.
void CoUninitialize();
// Whether this thread has an initialisation outstanding.
bool IsInitializedOnThisThread();

// Makes an object of the class and queries it for iid. The factory gets the
// outer object (null unless aggregated) and must refuse aggregation with
// CLASS_E_NOAGGREGATION if it does not support it; with an outer object only
// IID_IUnknown may be asked for.
using ClassFactory = std::function<HRESULT(IUnknown* outer, REFIID iid, void** out)>;

// Installs (or replaces) the factory of a class; returns the one it replaced
// (empty if none), so that a test can put it back.
ClassFactory RegisterClassFactory(REFCLSID clsid, ClassFactory factory);
// Removes the class; returns the factory it had.
ClassFactory UnregisterClassFactory(REFCLSID clsid);

// E_POINTER for a null out; CO_E_NOTINITIALIZED on a thread without
// CoInitialize; REGDB_E_CLASSNOTREG for an unknown class or a class context
// without an in-process bit; CLASS_E_NOAGGREGATION for an outer object with
// an iid other than IID_IUnknown; else what the factory returns. *out is null
// on every failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** out);

// Replaces a class's factory for a scope and puts the old one back after.
class ScopedClassOverride {
public:
    ScopedClassOverride(REFCLSID clsid, ClassFactory factory);
    ~ScopedClassOverride();
    ScopedClassOverride(const ScopedClassOverride&) = delete;
    ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

private:
    CLSID clsid_;
    ClassFactory previous_;
};

// Memory that crosses interfaces (format blocks, media types). Free of null
// does nothing. Alloc returns null when the memory cannot be had.
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* p);

}  // namespace com
