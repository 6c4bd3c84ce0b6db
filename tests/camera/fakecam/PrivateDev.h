#pragma once
// A private /dev for the test camera: this process moves into a mount
// namespace of its own (mounts made here are seen by its children and by no
// one else), builds a tmpfs holding the few nodes programs need, mounts the
// camera's file system inside it and puts it over /dev. The machine's own
// /dev is never touched, and everything goes when the last process of the
// namespace ends.

#include <string>

namespace fakecam {

class CameraFs;

// Why the test camera cannot run here (not root, no /dev/fuse, no mount
// namespaces), or empty when it can.
std::string WhyUnavailable();

// Builds the private /dev with the camera file system mounted at
// /dev/.fakecam. Empty on success, else what failed. Call it before any
// thread is started.
std::string EnterPrivateDev(CameraFs& fs);

inline constexpr char kControlPath[] = "/dev/.fakecam/control";
inline constexpr char kStatusPath[] = "/dev/.fakecam/status";

}  // namespace fakecam
