/*
 * Lists the video capture devices and turns a chosen one into a filter. CreateClassEnumerator
 * takes a snapshot of the real and virtual cameras as DeviceEntry values and wraps each in a
 * moniker. A caller reads the names through BindToStorage, which hands out a property bag, and
 * gets the filter through BindToObject, which runs the entry's makeFilter. Listing therefore
 * creates no filter, and a device can disappear between being listed and being bound.
 */
#include "platform/media/DeviceEnum.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/Unknown.h"
#include "platform/media/VirtualCamera.h"
#include "platform/media/internal/Enumerators.h"
#include "platform/media/internal/V4l2CaptureFilter.h"
#include "platform/media/v4l2/V4l2Device.h"

namespace media {

namespace {

// Atomic, so it may be switched from any thread. It is read once per enumeration; monikers already
// handed out are not affected.
std::atomic<bool> g_realCameras{true};

// One listed device: its names and how to make its filter.
struct DeviceEntry {
    std::wstring friendlyName;
    std::wstring devicePath;
    // Holds by shared ownership what it needs to make the filter, so it stays usable for as long
    // as some copy of the entry exists.
    std::function<HRESULT(IBaseFilter**)> makeFilter;
};

// Card names are UTF-8; a malformed byte becomes '?'.
std::wstring Widen(const std::string& text) {
    std::wstring wide;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes the lead byte announces; -1 marks a byte that cannot
        // start a character.
        const int extra = c < 0x80             ? 0
                          : (c & 0xE0) == 0xC0 ? 1
                          : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 ? 3
                                               : -1;
        // The last continuation byte, at i + extra, must lie inside the text; this keeps the loop
        // below from reading past the end.
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        // The mask keeps the lead byte's payload bits, and each continuation byte adds six more.
        // For C3 A9, extra is 1, the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9.
        char32_t code = extra <= 0 ? c : (c & (0x3Fu >> extra));
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            wide.push_back(L'?');
            // Moves on by one byte only, so the next byte gets its own chance to start a
            // character. The cut-off pair E2 82 thus becomes two question marks.
            ++i;
            continue;
        }
        // One element per code point, which relies on the 32-bit wchar_t of Linux.
        wide.push_back(static_cast<wchar_t>(code));
        i += static_cast<std::size_t>(extra) + 1;
    }
    return wide;
}

class CDevicePropertyBag final : public CUnknown, public IPropertyBag {
public:
    explicit CDevicePropertyBag(const DeviceEntry& entry) : CUnknown(nullptr), m_Entry(entry) {}
    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IPropertyBag) {
            return GetInterface(static_cast<IPropertyBag*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }
    // Names must match exactly, including case; any other name gives E_INVALIDARG and leaves the
    // value untouched.
    HRESULT Read(LPCWSTR name, std::wstring* value) override {
        if (!name || !value) {
            return com::E_POINTER;
        }
        const std::wstring key(name);
        if (key == L"FriendlyName") {
            *value = m_Entry.friendlyName;
        } else if (key == L"DevicePath") {
            *value = m_Entry.devicePath;
        } else {
            return com::E_INVALIDARG;
        }
        return com::S_OK;
    }

private:
    // A copy of its own, so the bag does not depend on the moniker that made it.
    const DeviceEntry m_Entry;
};

class CDeviceMoniker final : public CUnknown, public IMoniker {
public:
    explicit CDeviceMoniker(DeviceEntry entry) : CUnknown(nullptr), m_Entry(std::move(entry)) {}
    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IMoniker) {
            return GetInterface(static_cast<IMoniker*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }

    // Each call runs makeFilter again. The local reference is dropped on return, so the caller's
    // pointer from QueryInterface is what keeps the filter, and a filter without the requested
    // interface is let go.
    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        if (!out) {
            return com::E_POINTER;
        }
        *out = nullptr;
        com::Ref<IBaseFilter> filter;
        const HRESULT hr = m_Entry.makeFilter(filter.Put());
        if (com::FAILED(hr)) {
            return hr;
        }
        return filter->QueryInterface(iid, out);
    }

    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        if (!out) {
            return com::E_POINTER;
        }
        *out = nullptr;
        if (!(iid == IID_IPropertyBag)) {
            return com::E_NOINTERFACE;
        }
        // An allocation failure is turned into an HRESULT, so that bad_alloc does not leave
        // through the COM interface.
        try {
            return GetInterface(static_cast<IPropertyBag*>(new CDevicePropertyBag(m_Entry)), out);
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        }
    }

    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPWSTR* name) override {
        // The display name is the device path, such as virtual:1, and not the friendly name.
        return AllocName(m_Entry.devicePath, name);
    }

private:
    const DeviceEntry m_Entry;
};

// Real cameras come first, if enabled, then the registered virtual ones, so a caller that takes
// the first entry gets a real camera when there is one.
std::vector<DeviceEntry> VideoInputDevices() {
    std::vector<DeviceEntry> entries;
    if (RealCamerasEnabled()) {
        // Each entry captures this source, so binding opens the node through the same source that
        // listed it, even if the current one has been replaced since.
        std::shared_ptr<V4l2DeviceSource> source = CurrentV4l2DeviceSource();
        for (const V4l2CameraInfo& info : ListV4l2Cameras(*source)) {
            const std::wstring name = Widen(info.friendlyName);
            entries.push_back(DeviceEntry{
                name, Widen("/dev/" + info.node),
                [source, node = info.node, name](IBaseFilter** out) -> HRESULT {
                    // The node is opened only at binding; one that cannot be opened by then is
                    // reported as a device that is gone.
                    std::unique_ptr<V4l2Device> device = source->Open(node);
                    if (!device) {
                        return VFW_E_DEVICE_GONE;
                    }
                    return CV4l2CaptureFilter::Create(std::move(device), name, out, source);
                }});
        }
    }
    int index = 0;
    for (const std::shared_ptr<VirtualCamera>& camera : RegisteredVirtualCameras()) {
        // Counted before the check for gone cameras, so the others keep their paths: of three
        // cameras with the second gone, virtual:1 and virtual:3 are listed.
        ++index;
        if (camera->IsGone()) {
            continue;
        }
        entries.push_back(DeviceEntry{
            camera->Options().friendlyName, L"virtual:" + std::to_wstring(index),
            [camera](IBaseFilter** out) { return CreateVirtualCameraFilter(camera, out); }});
    }
    return entries;
}

class CSystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
public:
    CSystemDeviceEnum() : CUnknown(nullptr) {}
    DECLARE_DELEGATING_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override {
        if (riid == IID_ICreateDevEnum) {
            return GetInterface(static_cast<ICreateDevEnum*>(this), out);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, out);
    }

    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
        if (!out) {
            return com::E_POINTER;
        }
        *out = nullptr;
        // S_FALSE with a null enumerator means there is nothing to list, here and for an empty
        // list below. It passes a SUCCEEDED test, so callers must compare with S_OK or check the
        // pointer.
        if (!(category == CLSID_VideoInputDeviceCategory)) {
            return com::S_FALSE;
        }
        try {
            std::vector<com::Ref<IMoniker>> monikers;
            for (DeviceEntry& entry : VideoInputDevices()) {
                monikers.emplace_back(new CDeviceMoniker(std::move(entry)));
            }
            if (monikers.empty()) {
                return com::S_FALSE;
            }
            return CRefEnumerator<IEnumMoniker, IMoniker>::Create(std::move(monikers), out);
        } catch (const std::bad_alloc&) {
            return com::E_OUTOFMEMORY;
        }
    }
};

}  // namespace

void SetRealCamerasEnabled(bool enabled) {
    g_realCameras = enabled;
}
bool RealCamerasEnabled() {
    return g_realCameras;
}

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** out) {
    if (!out) {
        return com::E_POINTER;
    }
    *out = nullptr;
    if (outer) {
        return com::CLASS_E_NOAGGREGATION;
    }
    try {
        // The local reference frees the object if it lacks the requested interface; otherwise the
        // caller's reference keeps it alive.
        com::Ref<ICreateDevEnum> devEnum(new CSystemDeviceEnum());
        return devEnum->QueryInterface(riid, out);
    } catch (const std::bad_alloc&) {
        return com::E_OUTOFMEMORY;
    }
}

}  // namespace media
