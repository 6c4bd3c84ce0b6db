// The capture graph builder: finds a source's stream by pin category and
// connects it to a sink, directly or through the format converter.
//
// Pin categories: a pin tells its category through IPinCategory. A pin that
// tells none counts as a capture pin. A device without a preview pin has its
// capture pin used for the preview (no tee is put in: the one stream goes to
// the preview sink).
//
// Connection: first directly, which lets the source's pin propose its own
// types first (the format set with SetFormat leads), then the sink's. If that
// fails, a CLSID_FormatConverter filter is made with CoCreateInstance, added
// to the graph as "Format Converter" and put between the two; if that fails
// too, the converter is taken out again and the direct connection's error is
// returned.
//
// Threads: the main thread (the caller's); no lock of its own.

#include <new>

#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/Unknown.h"

namespace media {
namespace {

using com::Ref;

GUID CategoryOf(IPin* pin) {
    Ref<IPinCategory> category;
    GUID result = PIN_CATEGORY_CAPTURE;
    if (com::SUCCEEDED(pin->QueryInterface(IID_IPinCategory, category.PutVoid())) && category) {
        GUID told{};
        if (com::SUCCEEDED(category->GetCategory(&told))) {
            result = told;
        }
    }
    return result;
}

// Whether the pin offers a type of the major type (a pin that lists no
// types at all may still connect, so it passes).
bool OffersMajorType(IPin* pin, const GUID& major) {
    Ref<IEnumMediaTypes> types;
    if (com::FAILED(pin->EnumMediaTypes(types.Put())) || !types) {
        return true;
    }
    bool any = false;
    AM_MEDIA_TYPE* mt = nullptr;
    while (types->Next(1, &mt, nullptr) == com::S_OK && mt) {
        any = true;
        const bool match = mt->majortype == major;
        DeleteMediaType(mt);
        mt = nullptr;
        if (match) {
            return true;
        }
    }
    return !any;
}

bool IsConnected(IPin* pin) {
    Ref<IPin> other;
    return com::SUCCEEDED(pin->ConnectedTo(other.Put())) && other;
}

class CCaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
public:
    CCaptureGraphBuilder() : CUnknown(nullptr) {}

    DECLARE_DELEGATING_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IID_ICaptureGraphBuilder2) {
            return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }

    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        if (!graph) {
            return com::E_POINTER;
        }
        m_Graph = graph;
        return com::S_OK;
    }

    HRESULT GetFiltergraph(IGraphBuilder** graph) override {
        if (!graph) {
            return com::E_POINTER;
        }
        m_Graph.CopyTo(graph);
        return m_Graph ? com::S_OK : com::E_UNEXPECTED;
    }

    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                          void** out) override {
        if (!filter || !out) {
            return com::E_POINTER;
        }
        *out = nullptr;
        if (com::SUCCEEDED(filter->QueryInterface(riid, out))) {
            return com::S_OK;
        }
        Ref<IEnumPins> pins;
        if (com::FAILED(filter->EnumPins(pins.Put()))) {
            return com::E_NOINTERFACE;
        }
        Ref<IPin> pin;
        while (pins->Next(1, pin.Put(), nullptr) == com::S_OK) {
            if (Matches(pin.Get(), nullptr, category, type, false) &&
                com::SUCCEEDED(pin->QueryInterface(riid, out))) {
                return com::S_OK;
            }
        }
        *out = nullptr;
        return com::E_NOINTERFACE;
    }

    HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                    BOOL unconnected, int index, IPin** pin) override {
        if (!source || !pin) {
            return com::E_POINTER;
        }
        *pin = nullptr;
        Ref<IPin> asPin;
        if (com::SUCCEEDED(source->QueryInterface(IID_IPin, asPin.PutVoid())) && asPin) {
            if (index == 0 && Matches(asPin.Get(), &dir, category, type, unconnected != 0)) {
                return asPin.CopyTo(pin);
            }
            return com::E_FAIL;
        }
        Ref<IBaseFilter> filter;
        if (com::FAILED(source->QueryInterface(IID_IBaseFilter, filter.PutVoid()))) {
            return com::E_NOINTERFACE;
        }
        Ref<IEnumPins> pins;
        if (com::FAILED(filter->EnumPins(pins.Put()))) {
            return com::E_FAIL;
        }
        Ref<IPin> next;
        int found = 0;
        while (pins->Next(1, next.Put(), nullptr) == com::S_OK) {
            if (Matches(next.Get(), &dir, category, type, unconnected != 0) && found++ == index) {
                return next.CopyTo(pin);
            }
        }
        return com::E_FAIL;
    }

    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                         IBaseFilter* intermediate, IBaseFilter* sink) override {
        if (!source) {
            return com::E_POINTER;
        }
        if (!m_Graph) {
            return com::E_UNEXPECTED;
        }
        if (intermediate || !sink) {
            return com::E_NOTIMPL;  // only the direct form: source to sink
        }
        Ref<IPin> out;
        HRESULT hr = FindPin(source, PINDIR_OUTPUT, category, type, 1, 0, out.Put());
        if (com::FAILED(hr) && category && *category == PIN_CATEGORY_PREVIEW) {
            hr = FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, 1, 0, out.Put());
        }
        if (com::FAILED(hr)) {
            return VFW_E_NOT_FOUND;
        }
        Ref<IPin> in;
        if (com::FAILED(FindPin(sink, PINDIR_INPUT, nullptr, nullptr, 1, 0, in.Put()))) {
            return VFW_E_NOT_FOUND;
        }
        const HRESULT direct = m_Graph->ConnectDirect(out.Get(), in.Get(), nullptr);
        if (com::SUCCEEDED(direct)) {
            return com::S_OK;
        }
        return ConnectThroughConverter(out.Get(), in.Get(), direct);
    }

private:
    bool Matches(IPin* pin, const PIN_DIRECTION* dir, const GUID* category, const GUID* type,
                 bool unconnected) {
        PIN_DIRECTION actual;
        if (dir && (com::FAILED(pin->QueryDirection(&actual)) || actual != *dir)) {
            return false;
        }
        if (category && !(CategoryOf(pin) == *category)) {
            return false;
        }
        if (type && !OffersMajorType(pin, *type)) {
            return false;
        }
        return !(unconnected && IsConnected(pin));
    }

    HRESULT ConnectThroughConverter(IPin* out, IPin* in, HRESULT direct) {
        Ref<IBaseFilter> converter;
        if (com::FAILED(com::CoCreateInstance(CLSID_FormatConverter, nullptr,
                                              com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                              converter.PutVoid()))) {
            return direct;
        }
        if (com::FAILED(m_Graph->AddFilter(converter.Get(), L"Format Converter"))) {
            return direct;
        }
        Ref<IPin> convIn;
        Ref<IPin> convOut;
        if (com::SUCCEEDED(
                FindPin(converter.Get(), PINDIR_INPUT, nullptr, nullptr, 1, 0, convIn.Put())) &&
            com::SUCCEEDED(
                FindPin(converter.Get(), PINDIR_OUTPUT, nullptr, nullptr, 1, 0, convOut.Put())) &&
            com::SUCCEEDED(m_Graph->ConnectDirect(out, convIn.Get(), nullptr))) {
            if (com::SUCCEEDED(m_Graph->ConnectDirect(convOut.Get(), in, nullptr))) {
                return com::S_OK;
            }
        }
        // RemoveFilter disconnects the converter's pins on both sides.
        m_Graph->RemoveFilter(converter.Get());
        return direct;
    }

    Ref<IGraphBuilder> m_Graph;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (outer) {
        return com::CLASS_E_NOAGGREGATION;
    }
    return QueryNewObject(new (std::nothrow) CCaptureGraphBuilder(), riid, out);
}

}  // namespace media
