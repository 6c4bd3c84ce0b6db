#pragma once
// The main thread, and a check that a call is made on it.
//
// The words for threads, as every note of the tree uses them:
// - the main thread: the one that runs the message loop (and installed the
//   event engine, InstallEngine); every window, timer, socket event and
//   painting belongs to it;
// - any thread: a call that may be made from whatever thread, the main one
//   included;
// - a streaming thread: the thread of a running camera filter, which
//   delivers samples into the frame store.
//
// VELUNOR_ASSERT_MAIN_THREAD() stops the process with a line naming the call
// when it is made off the main thread. It is active in Debug and
// RelWithDebInfo builds (the default one, which the tests use:
// VELUNOR_THREAD_ASSERTS) and wherever NDEBUG is not defined, and compiles to
// nothing in a Release build.
//
// Threads: any thread.

namespace win {

// Whether the caller is the main thread. True as long as no engine is
// installed (then no thread is the main one yet).
bool IsMainThread();

// Writes "velunor: <call> called off the main thread (<file>:<line>)" to
// stderr and aborts.
[[noreturn]] void MainThreadViolation(const char* call, const char* file, int line);

}  // namespace win

#if defined(VELUNOR_THREAD_ASSERTS) || !defined(NDEBUG)
#define VELUNOR_THREAD_ASSERTS_ACTIVE 1
#define VELUNOR_ASSERT_MAIN_THREAD()              \
    (::win::IsMainThread() ? static_cast<void>(0) \
                           : ::win::MainThreadViolation(__func__, __FILE__, __LINE__))
#else
#define VELUNOR_THREAD_ASSERTS_ACTIVE 0
#define VELUNOR_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
