#pragma once
// Which thread is the main one: set by InstallEngine. For the platform layer
// only.
//
// Threads: SetMainThread on the thread that installs the engine (which so
// becomes the main thread); any thread may read it (IsMainThread).

#include <atomic>
#include <thread>

namespace win {

// `installed` true: the calling thread is the main thread from now on;
// false: no thread is.
void SetMainThread(bool installed);

}  // namespace win
