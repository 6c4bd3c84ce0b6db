/*
 * Ties the capture graph's event queue to a window message and reduces the waiting events to one
 * camera change. The two notification functions query the graph for IMediaEventEx on each call,
 * while TakeGraphEvents reads through the graph's m_pEvent.
 */
#include "app/GraphEvents.h"

#include "capture/CaptureGraph.h"
#include "platform/com/Ref.h"
#include "platform/media/MediaErrors.h"

namespace velunor {

namespace {

com::Ref<media::IMediaEventEx> EventsOf(CCaptureGraph& graph) {
    com::Ref<media::IMediaEventEx> events;
    if (graph.m_pGraph) {
        graph.m_pGraph->QueryInterface(media::IID_IMediaEventEx, events.PutVoid());
    }
    return events;
}

}  // namespace

bool NotifyWindowOfGraphEvents(CCaptureGraph& graph, win::HWND hwnd) {
    const com::Ref<media::IMediaEventEx> events = EventsOf(graph);
    return events && com::SUCCEEDED(events->SetNotifyWindow(reinterpret_cast<media::OAHWND>(hwnd),
                                                            WM_GRAPHNOTIFY, 0));
}

void StopGraphEventNotifications(CCaptureGraph& graph) {
    if (const com::Ref<media::IMediaEventEx> events = EventsOf(graph)) {
        events->SetNotifyWindow(0, 0, 0);
    }
}

// A loss followed by a return in the same queue gives Back. A later message that finds the queue
// already emptied gives None, on which the window does nothing.
CameraChange TakeGraphEvents(CCaptureGraph& graph) {
    CameraChange change = CameraChange::None;
    if (!graph.m_pEvent) {
        return change;
    }
    long code = 0;
    media::LONG_PTR param1 = 0;
    media::LONG_PTR param2 = 0;
    // With a timeout of 0 an empty queue ends the loop instead of holding up the main thread.
    while (graph.m_pEvent->GetEvent(&code, &param1, &param2, 0) == com::S_OK) {
        if (code == media::EC_DEVICE_LOST) {
            change = param2 == 1 ? CameraChange::Back : CameraChange::Lost;
        }
        // Releases what the parameters may refer to, so param2 has to be read before this.
        graph.m_pEvent->FreeEventParams(code, param1, param2);
    }
    return change;
}

}  // namespace velunor
