#pragma once
// A private /dev for the test camera: this process moves into a mount
// namespace of its own (mounts made here are seen by its children and by no
// one else), makes its mounts private, puts a tmpfs over /dev holding the
// few nodes programs need and mounts the camera's file system inside it.
// The machine's own /dev is never touched, and everything goes when the
// last process of the namespace ends.

#include <string>

namespace fakecam {

class CameraFs;

// Builds the private /dev with the camera file system mounted at
// /dev/.fakecam, step by step: root, /dev/fuse, the mount namespace,
// private propagation, the tmpfs over /dev with the nodes, the FUSE mount.
// Empty on success, else the first step that failed and why; then this
// process may be left in a namespace with a half-built /dev and must run
// nothing. Call it before any thread is started.
std::string EnterPrivateDev(CameraFs& fs);

// The same steps in a child process that then ends (and its namespace with
// it): why the test camera cannot run here, or empty when it can.
std::string TryPrivateDev();

inline constexpr char kControlPath[] = "/dev/.fakecam/control";
inline constexpr char kStatusPath[] = "/dev/.fakecam/status";

}  // namespace fakecam
