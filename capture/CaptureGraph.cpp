/*
 * Builds a running capture graph in steps that depend on each other: the filter graph, the
 * renderer, the capture device, its format, then the connection between them. Each step passes its
 * first failure code up, and Start keeps the final one. The device's samples then reach
 * CGrabberRenderer, which writes them into m_frame for the frame tick to read. Interfaces obtained
 * before a failure stay in the members until the destructor releases them.
 */
#include "capture/CaptureGraph.h"

#include "capture/GrabberRenderer.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceInterfaces.h"

namespace velunor {

using com::HRESULT;
using com::Ref;

namespace {
constexpr com::DWORD kClassContext = com::CLSCTX_INPROC_SERVER | com::CLSCTX_INPROC_HANDLER;
}

CCaptureGraph::CCaptureGraph() = default;

// Without these resets the members would go in reverse order of declaration, m_frame before the
// graph, while the streaming thread could still be writing to it through the renderer.
CCaptureGraph::~CCaptureGraph() {
    m_pEvent.Reset();
    m_pControl.Reset();
    m_pGraph.Reset();
    m_pBuilder.Reset();
    m_pCapture.Reset();
    m_pRenderer.Reset();
}

bool CCaptureGraph::Start(std::int32_t width, std::int32_t height, std::int32_t formatCode,
                          std::int32_t deviceIndex) {
    m_hrStart = BuildGraph(width, height, formatCode, deviceIndex);
    return com::SUCCEEDED(m_hrStart);
}

// The exception handler turns anything thrown, such as a failed allocation of the renderer, into
// E_UNEXPECTED, so callers have only result codes to deal with.
HRESULT CCaptureGraph::BuildGraph(std::int32_t width, std::int32_t height, std::int32_t formatCode,
                                  std::int32_t deviceIndex) {
    try {
        HRESULT hr = com::CoCreateInstance(media::CLSID_FilterGraph, nullptr, kClassContext,
                                           media::IID_IGraphBuilder, m_pGraph.PutVoid());
        if (com::FAILED(hr)) {
            return hr;
        }
        hr = m_pGraph->QueryInterface(media::IID_IMediaControl, m_pControl.PutVoid());
        if (com::FAILED(hr)) {
            return hr;
        }
        hr = m_pGraph->QueryInterface(media::IID_IMediaEvent, m_pEvent.PutVoid());
        if (com::FAILED(hr)) {
            return hr;
        }

        // The renderer's constructor reports through this variable and leaves a failure it finds
        // there in place, so it must start as a success.
        hr = com::S_OK;
        auto* renderer = new CGrabberRenderer(&m_frame, nullptr, &hr);
        if (com::FAILED(hr)) {
            // Nobody holds a reference to it yet.
            delete renderer;
            return hr;
        }
        // The renderer is made with a reference count of zero, so this is its first reference.
        // From here on the last Release deletes it, and a delete by hand would be wrong.
        m_pRenderer = static_cast<media::IBaseFilter*>(renderer);

        // The renderer must be in the graph before the chain is built, because RenderStream
        // connects to it there.
        hr = m_pGraph->AddFilter(m_pRenderer.Get(), L"Video Renderer");
        if (com::FAILED(hr)) {
            return hr;
        }
        hr = BuildCaptureChain(width, height, formatCode, deviceIndex);
        if (com::FAILED(hr)) {
            return hr;
        }
        // Run may answer S_FALSE when the graph has not yet finished changing state; Start takes
        // that as success.
        return m_pControl->Run();
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

HRESULT CCaptureGraph::BuildCaptureChain(std::int32_t width, std::int32_t height,
                                         std::int32_t formatCode, std::int32_t deviceIndex) {
    try {
        HRESULT hr =
            com::CoCreateInstance(media::CLSID_CaptureGraphBuilder2, nullptr, kClassContext,
                                  media::IID_ICaptureGraphBuilder2, m_pBuilder.PutVoid());
        if (com::FAILED(hr)) {
            return hr;
        }
        // The builder has to know the graph before RenderStream can connect anything in it.
        hr = m_pBuilder->SetFiltergraph(m_pGraph.Get());
        if (com::FAILED(hr)) {
            return hr;
        }
        hr = FindCaptureDevice(deviceIndex);
        if (com::FAILED(hr)) {
            return hr;
        }
        hr = m_pGraph->AddFilter(m_pCapture.Get(), L"Video Capture");
        if (com::FAILED(hr)) {
            return hr;
        }
        // Placed between two steps on purpose: it finds the device by walking the graph's filters,
        // so the device must already be added, and the format must be set before the pins connect.
        // The result is not used, so a device that refuses the format does not end the build here.
        SetCaptureFormat(width, height, formatCode);
        // The null argument means no filter of ours goes between the device and the renderer.
        hr = m_pBuilder->RenderStream(&media::PIN_CATEGORY_PREVIEW, &media::MEDIATYPE_Video,
                                      m_pCapture.Get(), nullptr, m_pRenderer.Get());
        // RenderStream has success codes other than S_OK, for example when it makes the preview
        // from a capture pin; they are folded into S_OK.
        return com::FAILED(hr) ? hr : com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

HRESULT CCaptureGraph::FindCaptureDevice(std::int32_t deviceIndex) {
    try {
        Ref<media::ICreateDevEnum> devices;
        HRESULT hr = com::CoCreateInstance(media::CLSID_SystemDeviceEnum, nullptr, kClassContext,
                                           media::IID_ICreateDevEnum, devices.PutVoid());
        if (com::FAILED(hr)) {
            return hr;
        }
        Ref<media::IEnumMoniker> monikers;
        hr = devices->CreateClassEnumerator(media::CLSID_VideoInputDeviceCategory, monikers.Put(),
                                            0);
        if (com::FAILED(hr)) {
            return hr;
        }
        // For an empty category CreateClassEnumerator returns S_FALSE, which passes the FAILED
        // test above, and gives no enumerator.
        if (!monikers) {
            return com::E_FAIL;  // the category is empty
        }
        // deviceIndex calls of Next, whatever each returns: the last one's
        // moniker is the device.
        Ref<media::IMoniker> kept;
        // With deviceIndex 2, the first moniker is released and the second kept. With 0 or less
        // the loop does not run, and with an index past the last device the final Next does not
        // return S_OK; in both cases kept stays empty and the result is E_FAIL.
        for (std::int32_t call = 1; call <= deviceIndex; ++call) {
            media::IMoniker* moniker = nullptr;
            com::ULONG fetched = 0;
            if (monikers->Next(1, &moniker, &fetched) == com::S_OK) {
                if (call == deviceIndex) {
                    // Next hands over a reference, so it is adopted here without adding another.
                    kept.Attach(moniker);
                } else if (moniker) {
                    moniker->Release();
                }
            }
        }
        if (!kept) {
            return com::E_FAIL;
        }
        return kept->BindToObject(nullptr, nullptr, media::IID_IBaseFilter, m_pCapture.PutVoid());
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

// Tries each filter in the graph and skips those without an output pin or without IAMStreamConfig.
// Every path returns true, so the result does not tell whether a format was set.
bool CCaptureGraph::SetCaptureFormat(std::int32_t width, std::int32_t height,
                                     std::int32_t formatCode) {
    Ref<media::IEnumFilters> filters;
    if (!m_pGraph || com::FAILED(m_pGraph->EnumFilters(filters.Put())) || !filters) {
        return true;
    }
    Ref<media::IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == com::S_OK) {
        Ref<media::IPin> pin;
        pin.Attach(GetPin(filter.Get(), media::PINDIR_OUTPUT));
        if (!pin) {
            continue;
        }
        Ref<media::IAMStreamConfig> config;
        if (com::FAILED(pin->QueryInterface(media::IID_IAMStreamConfig, config.PutVoid()))) {
            continue;
        }
        // GetFormat allocates this block for the caller. Once it has succeeded, every path must
        // reach DeleteMediaType below, or the block leaks.
        media::AM_MEDIA_TYPE* mt = nullptr;
        if (com::FAILED(config->GetFormat(&mt)) || !mt) {
            continue;
        }
        // A format block that is not read as a VIDEOINFOHEADER is left alone, and SetFormat is not
        // called for that pin.
        if (media::VIDEOINFOHEADER* vih = media::VideoInfoOf(*mt)) {
            vih->rcSource = win::RECT{0, 0, width, height};
            vih->rcTarget = win::RECT{0, 0, width, height};
            vih->bmiHeader.biWidth = width;
            vih->bmiHeader.biHeight = height;
            vih->bmiHeader.biSizeImage =
                static_cast<win::DWORD>(static_cast<std::int64_t>(width) * height * formatCode);
            mt->majortype = media::MEDIATYPE_Video;
            // Code 0 takes the default, RGB24, which is one of the two subtypes
            // CGrabberRenderer::CheckMediaType accepts.
            switch (formatCode) {
                case 1:
                    mt->subtype = media::MEDIASUBTYPE_RGB555;
                    break;
                case 2:
                    mt->subtype = media::MEDIASUBTYPE_RGB565;
                    break;
                default:
                    mt->subtype = media::MEDIASUBTYPE_RGB24;
                    break;
            }
            mt->formattype = media::FORMAT_VideoInfo;
            config->SetFormat(mt);
        }
        media::DeleteMediaType(mt);
    }
    return true;
}

// The returned pin carries the reference that Next gave, and the caller must release it;
// SetCaptureFormat does so by attaching it to a Ref. Pins of the other direction are released on
// the way.
media::IPin* CCaptureGraph::GetPin(media::IBaseFilter* pFilter, media::PIN_DIRECTION dir) {
    Ref<media::IEnumPins> pins;
    if (!pFilter || com::FAILED(pFilter->EnumPins(pins.Put())) || !pins) {
        return nullptr;
    }
    media::IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == com::S_OK && pin) {
        media::PIN_DIRECTION pinDir;
        if (com::SUCCEEDED(pin->QueryDirection(&pinDir)) && pinDir == dir) {
            return pin;
        }
        pin->Release();
        // Cleared so that the loop's null test cannot pass on a pin already released.
        pin = nullptr;
    }
    return nullptr;
}

}  // namespace velunor
