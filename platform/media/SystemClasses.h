#pragma once
// The media classes that the program creates with CoCreateInstance, standing
// in for the platform's installed ones: the filter graph, the capture graph
// builder, the system device enumerator and the format converter.
//
// Threads: the main thread, before the first CoCreateInstance.

#include "platform/com/Runtime.h"
#include "platform/media/Unknown.h"

namespace media {

// Registers every class above with com::RegisterClassFactory. Idempotent:
// a second call changes nothing (and does not undo a test's override made
// after the first).
void RegisterSystemClasses();

// The factories, for tests that put a class back after replacing it.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** out);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** out);

}  // namespace media
