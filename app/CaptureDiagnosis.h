#pragma once
// The reason of a capture graph that did not start, for the one stderr line
// the main window writes then: the program shows the operator nothing, so
// this line is all that tells an idle window's cause.

#include <string>

namespace velunor {

class CCaptureGraph;

// "no video capture device found" when the platform lists no video input
// device at all; "cannot open the video capture device" when the graph got
// no device filter; "cannot build the capture graph" otherwise.
std::string DescribeCaptureFailure(const CCaptureGraph& graph);

}  // namespace velunor
