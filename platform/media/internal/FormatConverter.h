#pragma once
// The format converter (CLSID_FormatConverter): YUY2 (or YUYV, the same
// packed 4:2:2 layout; BT.601 studio range) in, RGB24 bottom-up with rows
// padded to 4 bytes out, at the same size. The capture graph builder puts it
// between a camera that offers only YUY2 and a renderer that wants RGB24.
//
// Pins: "Input" takes YUY2/YUYV video with a VIDEOINFOHEADER; "Output"
// offers RGB24 of the input's size (positive biHeight) once the input is
// connected. A sample that brings a new input type (a format change in
// mid-stream) is converted at its new size and sent on carrying the matching
// RGB24 type. End of stream, flushes and new segments pass through.
//
// Threads: connection and state changes on the main thread (filter
// lock); Receive, EndOfStream and the flushes on the upstream streaming
// thread, which converts and delivers on the same thread. m_FormatLock
// guards the input and output formats (a leaf lock).

#include "platform/media/Unknown.h"

namespace media {

// The class factory of CLSID_FormatConverter (no aggregation).
HRESULT CreateFormatConverter(IUnknown* outer, REFIID riid, void** out);

}  // namespace media
