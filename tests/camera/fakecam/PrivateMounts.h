#pragma once
// Private propagation for a mount namespace of one's own: after
// unshare(CLONE_NEWNS) every mount is still a peer of the machine's own, so
// a mount made on a shared one would show in the machine's namespace (and
// stay there after this one ends). This makes the mounts private first.

#include <string>

namespace fakecam {

// Makes private every mount this process sees and checks that the mount
// holding `path` (where the caller will mount next) is one of them. Call it
// in a fresh mount namespace. Empty on success, else what failed and why.
//
// Where / is a mount point that is the whole tree, as `mount --make-rprivate
// /` does. In a chroot whose / is a plain folder (how package builders run
// tests) the kernel refuses that (EINVAL): propagation can only be changed
// at a mount's root, and the root's mount begins outside the chroot, where
// nothing here can name it. Binding / onto itself would not help: the bind
// would itself be mounted on that (maybe shared) mount and so show in the
// machine's namespace. So each mount that this root does see (/dev, /proc,
// ... as /proc/self/mountinfo lists them) is made private, and `path` must
// lie on one of them: a /dev that is only a folder of the chroot's own
// lies on the root's mount, which stays as it was, and is refused.
std::string MakeMountsPrivate(const std::string& path);

}  // namespace fakecam
