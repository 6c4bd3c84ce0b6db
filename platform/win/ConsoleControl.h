#pragma once
// Console control events for programs without a window on screen: the
// system's requests to end the program (a terminal's interrupt, its hang-up,
// a service manager's stop) reach a handler routine of the program's own.
//
// On this system the events are the signals SIGINT (CTRL_C_EVENT), SIGHUP
// (CTRL_CLOSE_EVENT) and SIGTERM (CTRL_SHUTDOWN_EVENT). Unlike the console
// of the platform this layer models, the handler does not run on a thread of
// its own nor in the signal's context: the signal only writes to a pipe
// that the event engine watches, and the handlers run on the thread that
// installed the first of them (the main thread), from its message loop, as
// any other event does. So a handler may post messages and touch the
// program's objects. A handler returns TRUE when it handled the event; when
// none does, the signal's default action (ending the process) follows.
//
// Threads: SetConsoleCtrlHandler on the main thread only, after the
// event engine is installed.

#include "platform/win/Types.h"

namespace win {

inline constexpr DWORD CTRL_C_EVENT = 0;         // SIGINT
inline constexpr DWORD CTRL_BREAK_EVENT = 1;     // never raised here
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;     // SIGHUP
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;    // never raised here
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;  // SIGTERM

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// Adds (add TRUE) or removes the handler; the last one added is asked
// first. The first handler installs the signal handling, removing the last
// one gives the three signals their default action back. A null handler is
// refused (FALSE): this layer has no "ignore Ctrl+C" switch. FALSE also when
// no engine is installed or the pipe cannot be made.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

}  // namespace win
