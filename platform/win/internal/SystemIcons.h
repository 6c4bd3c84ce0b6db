#pragma once
// The system's icons (IDI_*), drawn by the layer itself. Internal to
// platform/win.
//
// Threads: any thread (the images are made once and never change).

#include "platform/win/Icon.h"

namespace win {

// The 32 by 32 image of a system icon, or null for an id that is none.
// Images live for the process.
const IconImage* SystemIconImage(int id);

}  // namespace win
