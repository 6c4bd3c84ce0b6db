#pragma once
// The COM object base of the media classes: reference counting, interface
// queries and aggregation.
//
// Each object has a non-delegating unknown (its own count and queries) and
// an owner to which its interfaces' IUnknown methods delegate: the outer
// object when it is aggregated, else its own non-delegating unknown. A class
// that adds interfaces puts DECLARE_DELEGATING_IUNKNOWN in its body and
// answers them in NonDelegatingQueryInterface, calling the base for the rest.
//
// Objects are made with new and a count of zero; the creator takes the first
// reference. The last NonDelegatingRelease deletes the object.
//
// Threads: the reference count is atomic (AddRef and Release on any
// thread); queries on any thread.

#include <atomic>

#include "platform/com/Unknown.h"

namespace media {

using com::HRESULT;
using com::IUnknown;
using com::REFIID;
using com::ULONG;

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    virtual ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // outer: the aggregating object, or null. It is not referenced (it owns
    // this object).
    explicit CUnknown(IUnknown* outer);
    ~CUnknown() override;
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IID_IUnknown with the non-delegating unknown.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // Where the interfaces' IUnknown methods go.
    IUnknown* GetOwner() const { return owner_; }
    // The non-delegating unknown as an IUnknown (for aggregation).
    IUnknown* InnerUnknown() { return &inner_; }

protected:
    // The object's own reference count.
    std::atomic<ULONG> m_cRef{0};

private:
    // The non-delegating unknown seen as an IUnknown: what an aggregating
    // object holds and what a query for IID_IUnknown answers.
    class Inner : public IUnknown {
    public:
        explicit Inner(CUnknown* self) : self_(self) {}
        ~Inner() override = default;
        HRESULT QueryInterface(REFIID riid, void** out) override {
            return self_->NonDelegatingQueryInterface(riid, out);
        }
        ULONG AddRef() override { return self_->NonDelegatingAddRef(); }
        ULONG Release() override { return self_->NonDelegatingRelease(); }

    private:
        CUnknown* self_;
    };

    Inner inner_{this};
    IUnknown* owner_;
};

// Hands out one interface of an object: *out = p with a reference taken
// through p (and so through the owner).
template <class I>
HRESULT GetInterface(I* p, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = p;
    p->AddRef();
    return com::S_OK;
}

// Hands a new object (count zero) to a caller that asked for riid: takes a
// reference, queries, drops the reference. A failed query deletes the object;
// null (a failed new) gives E_OUTOFMEMORY.
inline HRESULT QueryNewObject(CUnknown* object, REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (!object) {
        return com::E_OUTOFMEMORY;
    }
    object->NonDelegatingAddRef();
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, out);
    object->NonDelegatingRelease();
    return hr;
}

}  // namespace media

// The IUnknown methods of every interface of a class, delegating to its owner.
#define DECLARE_DELEGATING_IUNKNOWN                                          \
    ::com::HRESULT QueryInterface(::com::REFIID riid, void** out) override { \
        return GetOwner()->QueryInterface(riid, out);                        \
    }                                                                        \
    ::com::ULONG AddRef() override {                                         \
        return GetOwner()->AddRef();                                         \
    }                                                                        \
    ::com::ULONG Release() override {                                        \
        return GetOwner()->Release();                                        \
    }
