#pragma once
// com::Ref<T>: a smart reference to a COM interface. Starts null, holds one
// reference, releases it when replaced or destroyed.
//
// Threads: a Ref is a plain value, used on one thread at a time; the counts it
// moves are the object's (any thread for the media layer's objects).

#include <utility>

#include "platform/com/Unknown.h"

namespace com {

template <class T>
class Ref {
public:
    Ref() = default;
    // Takes a new reference to p (AddRef).
    Ref(T* p) : p_(p) {  // NOLINT(google-explicit-constructor): reads like the raw pointer
        if (p_) {
            p_->AddRef();
        }
    }
    Ref(const Ref& other) : Ref(other.p_) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~Ref() { Reset(); }

    Ref& operator=(const Ref& other) {
        Ref(other).Swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).Swap(*this);
        return *this;
    }
    Ref& operator=(T* p) {
        Ref(p).Swap(*this);
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    void Attach(T* p) {
        Reset();
        p_ = p;
    }
    // Hands the reference to the caller (no Release).
    T* Detach() { return std::exchange(p_, nullptr); }

    void Reset() {
        if (T* old = std::exchange(p_, nullptr)) {
            old->Release();
        }
    }

    // For out-parameters: releases what is held and returns the slot.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Queries the held object for U into *out.
    template <class U>
    HRESULT As(Ref<U>* out) const {
        if (!p_) {
            return E_POINTER;
        }
        return p_->QueryInterface(U::uuid, out->PutVoid());
    }

    // Hands a new reference to a raw out-parameter.
    HRESULT CopyTo(T** out) const {
        if (!out) {
            return E_POINTER;
        }
        *out = p_;
        if (p_) {
            p_->AddRef();
        }
        return S_OK;
    }

    void Swap(Ref& other) noexcept { std::swap(p_, other.p_); }

private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const Ref<T>& a, const U* b) {
    return a.Get() == b;
}

}  // namespace com
