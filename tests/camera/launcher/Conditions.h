#pragma once
// The conditions the launcher's tests run it under, each made in a child
// process just before it runs the launcher: every function here changes the
// calling process (its user, its capabilities, its mount namespace, its
// root) for good. Each returns empty, or why the condition could not be made
// here (the test then skips with that reason).

#include <string>

namespace launchertest {

// Runs as nobody.
std::string AsNobody();

// Root without CAP_SYS_ADMIN (as in a container that grants no mount
// namespace): unshare(CLONE_NEWNS) is refused.
std::string WithoutSysAdmin();

// In a mount namespace of its own whose /dev is a tmpfs holding only null.
std::string InDevWithoutFuse();

// Chrooted into a folder that is not a mount point: a tmpfs folder with the
// machine's /usr, /etc, /proc, /sys, the build tree and `keep` (a folder
// the caller reads after) bound in at the same places, and the machine's
// /dev bound in (devIsAMount) or, as a plain folder of the root, holding
// null and fuse.
std::string InChroot(bool devIsAMount, const std::string& buildDir, const std::string& keep);

}  // namespace launchertest
