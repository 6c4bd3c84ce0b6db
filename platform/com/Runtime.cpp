/*
 * Keeps a table of factory functions by class identifier, shared by all threads, next to a
 * per-thread count of initialisations and a malloc-based task allocator. CoCreateInstance joins
 * the first two: it checks its arguments and the calling thread's count, copies the factory out of
 * the table under the lock, and calls the copy with the lock released. A thread must therefore
 * call CoInitialize before it creates objects, while registering and unregistering factories needs
 * no initialisation.
 */
#include "platform/com/Runtime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace com {
namespace {

// How many CoInitialize calls this thread has outstanding.
thread_local int t_initCount = 0;

struct Registration {
    CLSID clsid;
    ClassFactory factory;
};

// The class registry, shared by all threads. The lock guards the vector
// only; factories are called on a copy, outside it.
std::mutex& RegistryLock() {
    // Built on first use, so that a factory registered during another file's static initialisation
    // finds the lock, and likewise the vector, ready.
    static std::mutex lock;
    return lock;
}
std::vector<Registration>& Registry() {
    static std::vector<Registration> registry;
    return registry;
}

ClassFactory FindFactory(REFCLSID clsid) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (const Registration& r : Registry()) {
        if (r.clsid == clsid) {
            return r.factory;
        }
    }
    return {};
}

}  // namespace

HRESULT CoInitialize(void*) {
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0) {
        --t_initCount;
    }
}

bool IsInitializedOnThisThread() {
    return t_initCount > 0;
}

ClassFactory RegisterClassFactory(REFCLSID clsid, ClassFactory factory) {
    // An empty factory removes the class. This comes before the lock is taken because
    // UnregisterClassFactory locks the same mutex, which is not recursive.
    if (!factory) {
        return UnregisterClassFactory(clsid);
    }
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (Registration& r : Registry()) {
        if (r.clsid == clsid) {
            return std::exchange(r.factory, std::move(factory));
        }
    }
    Registry().push_back({clsid, std::move(factory)});
    return {};
}

ClassFactory UnregisterClassFactory(REFCLSID clsid) {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->clsid == clsid) {
            ClassFactory old = std::move(it->factory);
            registry.erase(it);
            return old;
        }
    }
    return {};
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsInitializedOnThisThread()) {
        return CO_E_NOTINITIALIZED;
    }
    if ((clsctx & CLSCTX_INPROC) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    if (outer && !(riid == IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    const ClassFactory factory = FindFactory(clsid);
    if (!factory) {
        return REGDB_E_CLASSNOTREG;
    }
    const HRESULT hr = factory(outer, riid, out);
    if (FAILED(hr)) {
        *out = nullptr;
    }
    return hr;
}

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, ClassFactory factory)
    : clsid_(clsid), previous_(RegisterClassFactory(clsid, std::move(factory))) {}

ScopedClassOverride::~ScopedClassOverride() {
    // An empty previous_ means the class had no factory before. Nested overrides must end
    // innermost first: over A, B saves A and C saves B, so unwinding restores B, then A.
    if (previous_) {
        RegisterClassFactory(clsid_, std::move(previous_));
    } else {
        UnregisterClassFactory(clsid_);
    }
}

void* CoTaskMemAlloc(std::size_t bytes) {
    // One byte at least, so that a zero-length request still gives memory
    // that CoTaskMemFree takes.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(void* p) {
    std::free(p);
}

}  // namespace com
