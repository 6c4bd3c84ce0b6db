#pragma once
// For tests: failures that the system cannot be made to produce on demand.
//
// Threads: any thread (an atomic setting).

namespace ws {

// The next accept call on any socket takes the pending connection, resets
// it and fails with `error`, as when a peer gave up before it was taken
// (WSAECONNRESET, WSAECONNABORTED). Nothing pending: accept fails as it
// would and the failure stays armed. 0 disarms it.
void InjectAcceptFailure(int error);

}  // namespace ws
