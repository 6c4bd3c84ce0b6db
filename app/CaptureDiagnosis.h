#pragma once
// The reason of a capture graph that did not start, for the one stderr line
// the main window writes then (the preview shows the operator a short
// notice of it too: PreviewNotice.h).

#include <string>

namespace velunor {

class CCaptureGraph;

// The reason when the platform lists no video input device.
inline constexpr const char* kNoCaptureDevice = "no video capture device found";

// "no video capture device found" when the platform lists no video input
// device at all; "cannot open the video capture device" when the graph got
// no device filter; "cannot build the capture graph" otherwise.
std::string DescribeCaptureFailure(const CCaptureGraph& graph);

}  // namespace velunor
