/*
 * Exercises the filter graph with a test source and a test renderer: type negotiation, sample
 * delivery, state changes, events, filter names and teardown. The fixture holds three interfaces
 * of one graph object, and Connect adds the two filters and joins their pins. Samples and end of
 * stream are delivered from other threads, as a streaming source would, while the test thread
 * drives the graph. The renderer records each check, type change and render, and the tests read
 * that record afterwards. The last test adds a message window to follow event notifications.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/Runtime.h"
#include "platform/media/BaseInputPin.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/media/SystemClasses.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Pump.h"
#include "platform/win/Window.h"
#include "tests/media/kit/TestFilters.h"

namespace {

using namespace media;
using com::Ref;
using testkit::TestRenderer;
using testkit::TestSource;
using testkit::VideoType;
using namespace std::chrono_literals;

// One RGB24 frame of 320 by 240, 230400 bytes.
constexpr long kFrame = 320 * 240 * 3;

class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        com::CoInitialize();
        RegisterSystemClasses();
        ASSERT_EQ(com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC,
                                        IID_IGraphBuilder, graph.PutVoid()),
                  com::S_OK);
        // Control and events are further interfaces of the graph itself, so each holds a reference
        // that keeps it alive.
        ASSERT_EQ(graph.As(&control), com::S_OK);
        ASSERT_EQ(graph.As(&events), com::S_OK);
    }
    void TearDown() override {
        // All three references must go before CoUninitialize; the graph is destroyed with the last
        // of them.
        events.Reset();
        control.Reset();
        graph.Reset();
        com::CoUninitialize();
    }

    // Source and renderer in the graph, connected directly.
    void Connect(const Ref<TestSource>& source, const Ref<TestRenderer>& renderer) {
        ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(source.Get(), L"Source")));
        ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(renderer.Get(), L"Renderer")));
        // The null type leaves the pins to agree on one between themselves.
        ASSERT_EQ(graph->ConnectDirect(source->Pin(), renderer->InputPin(), nullptr), com::S_OK);
    }

    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
};

// The source lists YUY2, RGB32 and RGB24, and the renderer takes only the last. The connection
// therefore succeeds on the third proposal, and the record shows both the order and the two
// refusals.
TEST_F(Graph, OutputOffersItsTypesAndTheRendererChecksEachOne) {
    auto source = TestSource::Make(
        {{VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16), VideoType(MEDIASUBTYPE_RGB32, 320, 240, 32),
          VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    Connect(source, renderer);

    const std::vector<com::GUID> proposed{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32,
                                          MEDIASUBTYPE_RGB24};
    EXPECT_EQ(renderer->Checked(), proposed);
    // Set once, after the connection, with the type it was made with.
    EXPECT_EQ(renderer->Set(), std::vector<com::GUID>{MEDIASUBTYPE_RGB24});
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(renderer->InputPin()->ConnectionMediaType(&mt), com::S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    FreeMediaType(mt);

    // A query alone is checked too, and sets nothing.
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16);
    // A refusal is S_FALSE, which is a success code, so a test with SUCCEEDED would not notice it.
    EXPECT_EQ(renderer->InputPin()->QueryAccept(&yuy2), com::S_FALSE);
    EXPECT_EQ(renderer->Checked().back(), MEDIASUBTYPE_YUY2);
    EXPECT_EQ(renderer->Set().size(), 1u);
}

// A failed negotiation must undo itself: neither pin may stay connected, and the renderer must not
// have been given a type.
TEST_F(Graph, NoCommonTypeLeavesBothPinsFree) {
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(source.Get(), L"Source")));
    ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(renderer.Get(), L"Renderer")));
    EXPECT_TRUE(com::FAILED(graph->ConnectDirect(source->Pin(), renderer->InputPin(), nullptr)));
    EXPECT_FALSE(source->Pin()->IsConnected());
    EXPECT_FALSE(renderer->InputPin()->IsConnected());
    EXPECT_TRUE(renderer->Set().empty());
}

TEST_F(Graph, SamplesRenderOnTheStreamingThreadAndANewTypeIsSetFirst) {
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    Connect(source, renderer);
    ASSERT_TRUE(com::SUCCEEDED(control->Run()));

    // Both types arrive attached to a sample in mid-stream. The renderer takes RGB24 at the new
    // size but not RGB565.
    const CMediaType larger = VideoType(MEDIASUBTYPE_RGB24, 640, 480);
    const CMediaType refused = VideoType(MEDIASUBTYPE_RGB565, 320, 240, 16);
    std::thread::id streaming;
    std::vector<com::HRESULT> results;
    // Delivering from a separate thread gives an id to compare with the one recorded at each
    // render. The join comes before the results are read, so they need no lock.
    std::thread([&] {
        streaming = std::this_thread::get_id();
        // Every byte is 7, so the first byte the renderer recorded shows that the delivered data
        // reached it.
        std::vector<std::uint8_t> frame(kFrame, 7);
        results.push_back(source->Deliver(frame.data(), kFrame));
        results.push_back(source->Deliver(frame.data(), kFrame, std::nullopt, &larger));
        results.push_back(source->Deliver(frame.data(), kFrame, std::nullopt, &refused));
    }).join();

    EXPECT_EQ(results[0], com::S_OK);
    EXPECT_EQ(results[1], com::S_OK);
    EXPECT_EQ(results[2], VFW_E_INVALIDMEDIATYPE);
    // Connection, first sample, the new type, its sample; the refused one
    // is neither set nor rendered.
    EXPECT_EQ(renderer->Calls(), "SRSR");
    // The thread ids match only if Deliver renders within its own call instead of handing the
    // sample to another thread.
    for (const auto& r : renderer->Renders()) {
        EXPECT_EQ(r.thread, streaming);
        EXPECT_EQ(r.firstByte, 7);
    }
    control->Stop();
}

TEST_F(Graph, StopReleasesASampleThatWaitsForItsTime) {
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    Connect(source, renderer);
    ASSERT_TRUE(com::SUCCEEDED(control->Run()));

    // Due an hour from now.
    auto delivered = std::async(std::launch::async, [&] {
        // Reference time counts in units of 100 ns, so this is 3600 * 10000000 = 36000000000. The
        // multiplication starts from REFERENCE_TIME because that does not fit in 32 bits.
        return source->Deliver(nullptr, kFrame, REFERENCE_TIME{3600} * UNITS);
    });
    // The timeout is the expected result: the delivery is still blocked, so the Stop below meets a
    // waiting sample.
    EXPECT_EQ(delivered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_TRUE(com::SUCCEEDED(control->Stop()));
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // S_FALSE tells the source that the sample was not rendered because streaming ended, without
    // reporting an error.
    EXPECT_EQ(delivered.get(), com::S_FALSE);
    EXPECT_TRUE(renderer->Renders().empty());
}

TEST_F(Graph, StateChangesReachEveryFilter) {
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    Connect(source, renderer);
    struct Step {
        com::HRESULT (IMediaControl::*call)();
        FILTER_STATE state;
    };
    // The order covers running from paused, pausing while running, stopping from paused, and going
    // straight from stopped to running and back.
    const Step steps[] = {
        {&IMediaControl::Pause, State_Paused}, {&IMediaControl::Run, State_Running},
        {&IMediaControl::Pause, State_Paused}, {&IMediaControl::Stop, State_Stopped},
        {&IMediaControl::Run, State_Running},  {&IMediaControl::Stop, State_Stopped}};
    for (const Step& step : steps) {
        ASSERT_TRUE(com::SUCCEEDED((control.Get()->*step.call)()));
        // Starts at a value that is no state, so a call that leaves it unset fails the comparison.
        OAFilterState graphState = -1;
        // With a timeout of 0, S_OK means that the change is already complete and not still under
        // way.
        ASSERT_EQ(control->GetState(0, &graphState), com::S_OK);
        EXPECT_EQ(graphState, step.state);
        // The filters are asked as well, since the graph could report a state that it never passed
        // on.
        for (IBaseFilter* f :
             {static_cast<IBaseFilter*>(source.Get()), static_cast<IBaseFilter*>(renderer.Get())}) {
            FILTER_STATE s;
            ASSERT_EQ(f->GetState(0, &s), com::S_OK);
            EXPECT_EQ(s, step.state);
        }
    }
}

TEST_F(Graph, EndOfStreamIsRecordedAsCompletion) {
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    Connect(source, renderer);
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    // With no event recorded and no time to wait, GetEvent gives up with E_ABORT.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), com::E_ABORT);
    ASSERT_TRUE(com::SUCCEEDED(control->Run()));
    // The end of stream comes from another thread, so the wait of up to 5000 ms below lets the
    // event cross over.
    std::thread([&] { EXPECT_EQ(source->DeliverEndOfStream(), com::S_OK); }).join();
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 5000), com::S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // GetEvent has already taken the event off the queue, yet completion is still reported at
    // once: the graph remembers it apart from the queue.
    EXPECT_EQ(events->WaitForCompletion(0, &code), com::S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
}

TEST_F(Graph, FinalReleaseStopsStreamingBeforeTheFiltersGo) {
    auto source = TestSource::Make({{VideoType(MEDIASUBTYPE_RGB24, 320, 240)}});
    auto renderer = TestRenderer::Make({MEDIASUBTYPE_RGB24});
    Connect(source, renderer);
    ASSERT_TRUE(com::SUCCEEDED(control->Run()));
    source->StartStreaming(kFrame);
    // Three renders show that streaming is well under way before the references go.
    ASSERT_TRUE(testkit::WaitFor([&] { return renderer->Renders().size() >= 3; }));

    events.Reset();
    control.Reset();
    graph.Reset();  // the last reference: no Stop first

    // The test's own references keep both filters alive after the graph has gone, so their state
    // can still be read.
    FILTER_STATE s;
    ASSERT_EQ(source->GetState(0, &s), com::S_OK);
    EXPECT_EQ(s, State_Stopped);
    EXPECT_FALSE(source->Pin()->IsConnected());
    EXPECT_FALSE(renderer->InputPin()->IsConnected());
    // The count must hold still for 20 ms; a streaming thread that had outlived the graph would
    // raise it.
    const std::size_t rendered = renderer->Renders().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(renderer->Renders().size(), rendered);
    FILTER_INFO info{};
    ASSERT_EQ(renderer->QueryFilterInfo(&info), com::S_OK);
    // A null graph means that the filter was told it had left, so there is no reference to release
    // here.
    EXPECT_EQ(info.pGraph, nullptr);
}

// The renderers accept no subtypes, which is enough here because nothing is connected.
TEST_F(Graph, NamesAreMadeUniqueAndFound) {
    auto a = TestRenderer::Make({});
    auto b = TestRenderer::Make({});
    EXPECT_EQ(graph->AddFilter(a.Get(), L"Video Renderer"), com::S_OK);
    // A name clash is no failure: the filter is added under a changed name and a success code
    // reports it.
    EXPECT_EQ(graph->AddFilter(b.Get(), L"Video Renderer"), VFW_S_DUPLICATE_NAME);
    // The same filter cannot be added twice, even under another name.
    EXPECT_EQ(graph->AddFilter(a.Get(), L"Again"), com::E_INVALIDARG);
    Ref<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(L"Video Renderer", found.Put()), com::S_OK);
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(a.Get()));
    FILTER_INFO info{};
    ASSERT_EQ(b->QueryFilterInfo(&info), com::S_OK);
    // The first filter keeps its name; the second gets a space and a four-digit number appended.
    EXPECT_EQ(std::wstring(info.achName), L"Video Renderer 0001");
    // QueryFilterInfo returns the graph with a reference added. Without this release the graph
    // would outlive TearDown.
    info.pGraph->Release();
    EXPECT_EQ(graph->RemoveFilter(a.Get()), com::S_OK);
    // Only the exact name matches, so "Video Renderer 0001", which is still in the graph, is not
    // found.
    EXPECT_EQ(graph->FindFilterByName(L"Video Renderer", found.Put()), VFW_E_NOT_FOUND);
}

// A message window that records the messages it gets.
class Recorder final : public win::WindowProcedure {
public:
    Recorder() : hwnd(win::CreateMessageWindow(this)) {}
    // The window is destroyed with its recorder, so no later message can be dispatched to an
    // object that is gone.
    ~Recorder() override { win::DestroyWindow(hwnd); }
    win::LRESULT WindowProc(win::HWND, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override {
        // Messages other than the chosen one are swallowed and not recorded, so the count in got
        // reflects notifications alone.
        if (message == kMessage) {
            got.push_back({wParam, lParam});
        }
        return 0;
    }
    static constexpr win::UINT kMessage = win::WM_APP + 7;
    win::HWND hwnd;
    std::vector<std::pair<win::WPARAM, win::LPARAM>> got;
};

TEST_F(Graph, EventsPostTheNotificationToTheWindowThatAskedFromAnyThread) {
    Ref<IMediaEventEx> eventsEx;
    ASSERT_EQ(graph.As(&eventsEx), com::S_OK);
    Ref<IMediaEventSink> sink;
    ASSERT_EQ(graph.As(&sink), com::S_OK);
    Recorder window;
    auto notifyFromAnotherThread = [&](long code, LONG_PTR param2) {
        // Joining means that Notify has returned, and the event has been handed to the graph,
        // before the test goes on.
        std::thread([&] { sink->Notify(code, 0, param2); }).join();
    };
    // Empties the queue without waiting and keeps each event's code and second parameter, which
    // the test uses to number the events.
    auto takeAll = [&] {
        std::vector<std::pair<long, LONG_PTR>> taken;
        long code = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == com::S_OK) {
            taken.emplace_back(code, p2);
        }
        return taken;
    };

    // Before a window asks, nothing is posted; an event already waiting
    // posts one message as soon as one does.
    notifyFromAnotherThread(EC_DEVICE_LOST, 0);
    // The value 77 is handed back as lParam with each message, so a window can tell which graph is
    // calling.
    ASSERT_EQ(
        eventsEx->SetNotifyWindow(reinterpret_cast<OAHWND>(window.hwnd), Recorder::kMessage, 77),
        com::S_OK);
    // Posted messages reach the window only while this thread pumps, hence the bounded wait.
    ASSERT_TRUE(win::PumpUntil([&] { return window.got.size() == 1; }, 2000ms));
    EXPECT_EQ(window.got[0], (std::pair<win::WPARAM, win::LPARAM>{0, 77}));
    notifyFromAnotherThread(EC_DEVICE_LOST, 1);
    ASSERT_TRUE(win::PumpUntil([&] { return window.got.size() == 2; }, 2000ms));
    // The messages carry no event data and took nothing from the queue: both events are still
    // there, in order.
    EXPECT_EQ(takeAll(),
              (std::vector<std::pair<long, LONG_PTR>>{{EC_DEVICE_LOST, 0}, {EC_DEVICE_LOST, 1}}));

    // No messages while the flags say so, nor once the window has gone.
    long flags = -1;
    ASSERT_EQ(eventsEx->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), com::S_OK);
    ASSERT_EQ(eventsEx->GetNotifyFlags(&flags), com::S_OK);
    EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
    // Flag values other than 0 and AM_MEDIAEVENT_NONOTIFY are refused. The earlier flag must
    // survive this call, or the next event would post a third message.
    EXPECT_EQ(eventsEx->SetNotifyFlags(2), com::E_INVALIDARG);
    notifyFromAnotherThread(EC_COMPLETE, 0);
    // Notifications are switched on again before the window is removed, so the second event tests
    // the missing window alone and not the flag.
    ASSERT_EQ(eventsEx->SetNotifyFlags(0), com::S_OK);
    ASSERT_EQ(eventsEx->SetNotifyWindow(0, 0, 0), com::S_OK);
    notifyFromAnotherThread(EC_COMPLETE, 0);
    // Pumping for a while gives an unwanted message time to arrive; checking at once could miss
    // it.
    win::PumpFor(100ms);
    EXPECT_EQ(window.got.size(), 2U);
    EXPECT_EQ(takeAll().size(), 2U) << "the events are still recorded";
}

}  // namespace
