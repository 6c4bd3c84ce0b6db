/*
 * Checks a small COM layer from the bottom up: GUID text and comparison, counted references,
 * creating objects by class id, and task memory. A counted object that reports its birth and death
 * serves the reference tests directly, and MakeCounted wraps it as a factory that the creation
 * tests install for a test class id. An installed factory is seen by other threads and lasts as
 * long as its scope, whereas initialisation belongs to one thread and must come before any
 * creation there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/Guid.h"
#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"

namespace {

using namespace com;

// Being constexpr, the text is parsed while compiling, and the tests can compare the runtime
// parser against the result.
constexpr GUID kGrabber = MakeGuid("{7A013080-900F-4C19-918B-5560C2819EFB}");
constexpr CLSID kTestClass = MakeGuid("{0D1A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8}");

TEST(Guid, ParsesFieldsInTheirByteOrder) {
    EXPECT_EQ(kGrabber.Data1, 0x7A013080u);
    EXPECT_EQ(kGrabber.Data2, 0x900Fu);
    EXPECT_EQ(kGrabber.Data3, 0x4C19u);
    // The first three groups are read as numbers, but the last two are kept as single bytes in the
    // order they are written: 918B gives 0x91, then 0x8B.
    const std::uint8_t tail[8] = {0x91, 0x8B, 0x55, 0x60, 0xC2, 0x81, 0x9E, 0xFB};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(kGrabber.Data4[i], tail[i]) << i;
    }
}

TEST(Guid, PrintsUpperCaseBracedAndRoundTrips) {
    EXPECT_EQ(GuidToString(kGrabber), "{7A013080-900F-4C19-918B-5560C2819EFB}");
    const auto lower = GuidFromString("{7a013080-900f-4c19-918b-5560c2819efb}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, kGrabber);
}

TEST(Guid, RefusesMalformedText) {
    // The last row still has 38 characters and 32 hex digits; only a dash has moved by one.
    // Checking the length and counting digits would let it through.
    const char* const bad[] = {
        "",
        "7A013080-900F-4C19-918B-5560C2819EFB",     // no braces
        "{7A013080-900F-4C19-918B-5560C2819EF}",    // short
        "{7A013080-900F-4C19-918B-5560C2819EFBB}",  // long
        "{7A013080_900F-4C19-918B-5560C2819EFB}",   // wrong separator
        "{7A01308G-900F-4C19-918B-5560C2819EFB}",   // not hex
        "{7A013080-900F-4C19-918B5-560C2819EFB}",   // dash in the wrong place
    };
    for (const char* text : bad) {
        EXPECT_FALSE(GuidFromString(text)) << text;
    }
}

TEST(Guid, EveryByteTakesPartInComparison) {
    for (int byte = 0; byte < 16; ++byte) {
        GUID other = kGrabber;
        // The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, so each raw index
        // falls inside a field and flipping its lowest bit must make the values unequal.
        auto* raw = reinterpret_cast<std::uint8_t*>(&other);
        raw[byte] ^= 0x01;
        EXPECT_FALSE(other == kGrabber) << "byte " << byte;
    }
    EXPECT_TRUE(GUID(kGrabber) == kGrabber);
}

// A counted object whose life the tests can watch.
class Counted final : public IUnknown {
public:
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    // Follows the COM rule for out pointers: success hands over a counted reference, and failure
    // writes null.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a plain number and not atomic, so one object must not be counted from two
    // threads at once.
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        // Kept in a local because the member no longer exists once the object has deleted itself.
        const ULONG c = --count_;
        if (c == 0) {
            delete this;
        }
        return c;
    }
    // Starts at 0, not 1, so the first reference to take the object brings it to 1. An object that
    // no one ever counts is never freed.
    ULONG count_ = 0;

private:
    // Private, so the object can be neither placed on the stack nor deleted from outside; Release
    // is the way to end it.
    ~Counted() override { --*alive_; }
    // Points at the test's own counter, which must outlive the object because the destructor
    // writes to it.
    int* alive_;
};

TEST(Ref, StartsNullAndReleasesOnReplacementAndDestruction) {
    int alive = 0;
    {
        Ref<IUnknown> ref;
        EXPECT_FALSE(ref);
        auto* first = new Counted(&alive);
        ref = first;
        EXPECT_EQ(first->count_, 1u);
        {
            Ref<IUnknown> copy = ref;
            EXPECT_EQ(first->count_, 2u);
        }
        EXPECT_EQ(first->count_, 1u);
        // The count of the first object falls from 1 to 0 here, so the plain pointer to it must
        // not be used any more.
        ref = new Counted(&alive);  // the first goes
        EXPECT_EQ(alive, 1);
        // Moving hands the reference over without counting: the object stays alive and the source
        // is left null.
        Ref<IUnknown> moved = std::move(ref);
        EXPECT_FALSE(ref);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Ref, PutReleasesTheOldReferenceAndAttachAdopts) {
    int alive = 0;
    Ref<IUnknown> ref(new Counted(&alive));
    // Put is meant for out parameters, so it lets go of the old object first; otherwise the callee
    // would overwrite the pointer and leak it.
    IUnknown** slot = ref.Put();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(*slot, nullptr);
    auto* adopted = new Counted(&alive);
    // Plays the part of a call that returns an already counted reference. Attach takes it over as
    // it is, so the count stays at 1 instead of rising to 2.
    adopted->AddRef();
    ref.Attach(adopted);
    EXPECT_EQ(adopted->count_, 1u);
    // Detach gives the reference up without releasing it, which leaves that duty to the caller.
    IUnknown* detached = ref.Detach();
    EXPECT_EQ(adopted->count_, 1u);
    detached->Release();
    EXPECT_EQ(alive, 0);
}

class ComRuntime : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(); }
    void TearDown() override { CoUninitialize(); }
};

// The temporary reference guards the object during QueryInterface. On success the count goes 1, 2,
// then back to 1, which is the caller's. On failure Release takes it from 1 to 0 and frees the
// object.
HRESULT MakeCounted(IUnknown* outer, REFIID riid, void** out) {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // Static because the objects outlive this call and still write to the counter when they die.
    static int alive = 0;
    auto* object = new Counted(&alive);
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
}

TEST_F(ComRuntime, CreationRules) {
    ScopedClassOverride install(kTestClass, MakeCounted);
    struct Case {
        const char* what;
        CLSID clsid;
        DWORD clsctx;
        IID iid;
        HRESULT expected;
    };
    const CLSID unknown = MakeGuid("{11111111-2222-3333-4444-555555555555}");
    const IID other = MakeGuid("{99999999-2222-3333-4444-555555555555}");
    const Case cases[] = {
        {"in-process server and handler", kTestClass, CLSCTX_INPROC, IID_IUnknown, S_OK},
        {"in-process server alone", kTestClass, CLSCTX_INPROC_SERVER, IID_IUnknown, S_OK},
        {"local server only", kTestClass, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"unknown class", unknown, CLSCTX_INPROC, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"interface it lacks", kTestClass, CLSCTX_INPROC, other, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so finding null after a failure proves that the call wrote
        // it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.clsctx, c.iid, &out), c.expected) << c.what;
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(out, nullptr) << c.what;
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr) << c.what;
        }
    }
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC, IID_IUnknown, nullptr),
              E_POINTER);
}

TEST_F(ComRuntime, AggregationIsRefusedByAClassWithoutIt) {
    ScopedClassOverride install(kTestClass, MakeCounted);
    int alive = 0;
    Ref<IUnknown> outer(new Counted(&alive));
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, outer.Get(), CLSCTX_INPROC, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    // With an outer object only IUnknown may be asked for.
    EXPECT_EQ(CoCreateInstance(kTestClass, outer.Get(), CLSCTX_INPROC,
                               MakeGuid("{99999999-2222-3333-4444-555555555555}"), &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ComRuntime, OverrideIsUndoneAtTheEndOfItsScope) {
    // Answers with a code that MakeCounted does not give for IUnknown, so the result shows which
    // factory is in force.
    const ClassFactory refuse = [](IUnknown*, REFIID, void**) { return E_FAIL; };
    ScopedClassOverride outer(kTestClass, MakeCounted);
    {
        ScopedClassOverride inner(kTestClass, refuse);
        void* out = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC, IID_IUnknown, &out), E_FAIL);
    }
    void* out = nullptr;
    // The inner scope's end brings back the outer factory instead of just removing the inner one,
    // which would give REGDB_E_CLASSNOTREG.
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC, IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
}

TEST(ComThreads, InitialisationCountsPerThreadAndNests) {
    ScopedClassOverride install(kTestClass, MakeCounted);
    // Runs on a new thread because its initialisation count is known to start at 0. The calls
    // below take it to 1, 2, 1 and 0, and creation works only while it is above 0.
    std::thread worker([] {
        void* out = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC, IID_IUnknown, &out),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitialize(), S_OK);
        EXPECT_EQ(CoInitialize(), S_FALSE);
        CoUninitialize();
        // Still initialised once.
        ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC, IID_IUnknown, &out), S_OK);
        static_cast<IUnknown*>(out)->Release();
        CoUninitialize();
        EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC, IID_IUnknown, &out),
                  CO_E_NOTINITIALIZED);
        // An extra uninitialise does nothing; the next initialise is the first again.
        CoUninitialize();
        EXPECT_EQ(CoInitialize(), S_OK);
        CoUninitialize();
    });
    // This thread's state is its own.
    EXPECT_FALSE(IsInitializedOnThisThread());
    // Must come before install leaves scope, since the worker creates its object through that
    // factory.
    worker.join();
}

TEST(TaskMemory, AllocatesAndFreesIncludingNull) {
    // Even a request for zero bytes returns a real pointer, which has to be freed like any other.
    void* p = CoTaskMemAlloc(0);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

}  // namespace
