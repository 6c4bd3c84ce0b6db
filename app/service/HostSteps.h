#pragma once
// What the two hosts of the relay share, the main window (velunor,
// velunor-demo) and the service (velunor-relay): the frame tick's window
// timer, the picture the capture graph is asked for, and the one stderr
// line of a failed start step.

#include "platform/win/Types.h"

namespace velunor {

// The window timer that drives the frame tick.
inline constexpr win::UINT_PTR kTickTimer = 0;
inline constexpr win::UINT kTickMs = 6;

// What the capture graph is asked for: 320 by 240, 24-bit RGB.
inline constexpr int kCaptureWidth = 320;
inline constexpr int kCaptureHeight = 240;
inline constexpr int kCaptureFormatRgb24 = 0;

// Writes "velunor: <what>" to stderr.
void ReportStep(const char* what);

}  // namespace velunor
