// The order in which the main window makes and releases what it owns: the
// capture graph is made after the preview, the endpoint and the datagram;
// when the window closes the timer is killed first and the endpoint goes
// last, so no tick runs on anything half released.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/Guids.h"
#include "platform/media/SystemClasses.h"
#include "tests/app/MainWindowRig.h"
#include "tests/app/SystemSockets.h"

namespace {

using namespace apptest;

// The capture graph builder, passed through, telling when the capture graph
// makes it (while it is being built) and when it lets it go (while it is
// being deleted).
class WatchedBuilder final : public media::ICaptureGraphBuilder2 {
public:
    WatchedBuilder(com::Ref<media::ICaptureGraphBuilder2> inner, std::function<void()> onGone)
        : inner_(std::move(inner)), onGone_(std::move(onGone)) {}

    com::HRESULT QueryInterface(com::REFIID riid, void** out) override {
        if (out == nullptr) {
            return com::E_POINTER;
        }
        if (riid == com::IID_IUnknown || riid == media::IID_ICaptureGraphBuilder2) {
            *out = static_cast<media::ICaptureGraphBuilder2*>(this);
            AddRef();
            return com::S_OK;
        }
        *out = nullptr;
        return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override {
        const com::ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    com::HRESULT SetFiltergraph(media::IGraphBuilder* graph) override {
        return inner_->SetFiltergraph(graph);
    }
    com::HRESULT GetFiltergraph(media::IGraphBuilder** graph) override {
        return inner_->GetFiltergraph(graph);
    }
    com::HRESULT FindInterface(const com::GUID* category, const com::GUID* type,
                               media::IBaseFilter* filter, com::REFIID iid, void** out) override {
        return inner_->FindInterface(category, type, filter, iid, out);
    }
    com::HRESULT RenderStream(const com::GUID* category, const com::GUID* type,
                              com::IUnknown* source, media::IBaseFilter* intermediate,
                              media::IBaseFilter* sink) override {
        return inner_->RenderStream(category, type, source, intermediate, sink);
    }
    com::HRESULT FindPin(com::IUnknown* source, media::PIN_DIRECTION dir, const com::GUID* category,
                         const com::GUID* type, win::BOOL unconnected, int index,
                         media::IPin** pin) override {
        return inner_->FindPin(source, dir, category, type, unconnected, index, pin);
    }

private:
    ~WatchedBuilder() override { onGone_(); }

    com::Ref<media::ICaptureGraphBuilder2> inner_;
    std::function<void()> onGone_;
    std::atomic<com::ULONG> refs_{1};
};

// What was in place at one moment of the window's life.
struct Moment {
    bool seen = false;
    bool previewMade = false;
    bool endpointSet = false;
    bool datagramSet = false;
    bool timerRunning = false;  // probed with KillTimer, which ends it
    bool viewerConnected = false;
};

TEST(Lifecycle, GraphComesAfterTheOthersAndGoesAfterTheTimerBeforeTheEndpoint) {
    MainWindowRig rig;
    testkit::LoopbackViewer viewer;
    Moment made;
    Moment released;
    const auto snapshot = [&](Moment& m, bool probeTimer) {
        m.seen = true;
        m.previewMade = rig.dlg.m_preview.m_pBits != nullptr;
        m.endpointSet = rig.dlg.m_pEndpoint != nullptr;
        m.datagramSet = rig.dlg.m_pDatagram != nullptr;
        m.timerRunning = probeTimer && win::KillTimer(rig.dlg.m_hWnd, 0) != win::FALSE;
        m.viewerConnected = viewer.tcpFd() >= 0 && !PeerClosed(viewer.tcpFd());
    };
    com::ScopedClassOverride builders(
        media::CLSID_CaptureGraphBuilder2,
        [&](com::IUnknown* outer, com::REFIID iid, void** out) -> com::HRESULT {
            // Made in initialisation step 9; no timer can be running yet,
            // so the probe does not end a live one.
            snapshot(made, true);
            com::Ref<media::ICaptureGraphBuilder2> inner;
            const com::HRESULT hr = media::CreateCaptureGraphBuilder(
                outer, media::IID_ICaptureGraphBuilder2, inner.PutVoid());
            if (com::FAILED(hr)) {
                return hr;
            }
            auto* watched = new WatchedBuilder(inner, [&] { snapshot(released, true); });
            const com::HRESULT query = watched->QueryInterface(iid, out);
            watched->Release();
            return query;
        });

    bool running = false;
    rig.Run([&](win::HWND d) {
        running = viewer.Join(rig.port) && !MainWindowRig::NextFrame(viewer).empty();
        Key(d, Qt::Key_Escape);
    });

    ASSERT_TRUE(running);
    ASSERT_TRUE(made.seen);
    EXPECT_TRUE(made.previewMade);
    EXPECT_TRUE(made.endpointSet);
    EXPECT_TRUE(made.datagramSet);
    EXPECT_FALSE(made.timerRunning) << "the timer is set after the graph runs";

    ASSERT_TRUE(released.seen) << "the graph lets its builder go when it is deleted";
    EXPECT_FALSE(released.timerRunning) << "the timer was killed before the graph went";
    EXPECT_TRUE(released.datagramSet) << "the datagram goes after the graph";
    EXPECT_TRUE(released.endpointSet) << "the endpoint goes last";
    EXPECT_TRUE(released.viewerConnected) << "viewers stay connected until the endpoint goes";
    EXPECT_TRUE(PeerClosed(viewer.tcpFd()));
}

}  // namespace
