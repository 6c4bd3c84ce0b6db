#include "tests/camera/launcher/Conditions.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/camera/fakecam/PrivateMounts.h"

namespace launchertest {

namespace {

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A clone of the mount tree at `from` (a bind mount not yet put anywhere).
int Clone(const std::string& from) {
    return ::open_tree(AT_FDCWD, from.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
}

std::string Put(int clone, const std::string& from, const std::string& to) {
    std::error_code ignored;
    if (std::filesystem::is_directory(from)) {
        std::filesystem::create_directories(to, ignored);
    } else {
        const int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        ::close(fd);
    }
    if (::move_mount(clone, "", AT_FDCWD, to.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        return Failed("bind " + from + " at " + to);
    }
    ::close(clone);
    return {};
}

// A fresh mount namespace with every mount private and a tmpfs over /dev
// (the one place the launcher needs private anyway); the machine's trees
// named in `keep` are cloned first, so they can still be bound in after.
std::string TmpfsOverDev(const std::vector<std::string>& keep, std::vector<int>& clones) {
    if (::unshare(CLONE_NEWNS) != 0) {
        return Failed("unshare");
    }
    if (std::string error = fakecam::MakeMountsPrivate("/dev"); !error.empty()) {
        return error;
    }
    for (const std::string& path : keep) {
        const int clone = Clone(path);
        if (clone < 0) {
            return Failed("clone " + path);
        }
        clones.push_back(clone);
    }
    if (::mount("launchertest", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
        return Failed("a tmpfs over /dev");
    }
    return {};
}

}  // namespace

std::string AsNobody() {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        return Failed("become nobody");
    }
    return {};
}

std::string WithoutSysAdmin() {
    // Root's capabilities after exec are its bounding set.
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0) {
        return Failed("drop CAP_SYS_ADMIN");
    }
    return {};
}

std::string InDevWithoutFuse() {
    std::vector<int> clones;
    if (std::string error = TmpfsOverDev({"/dev/null"}, clones); !error.empty()) {
        return error;
    }
    return Put(clones[0], "/dev/null", "/dev/null");
}

std::string InChroot(bool devIsAMount, const std::string& buildDir, const std::string& keep) {
    std::vector<std::string> trees{"/usr", "/etc", "/proc", "/sys", buildDir, keep};
    if (devIsAMount) {
        trees.push_back("/dev");
    }
    std::vector<int> clones;
    if (std::string error = TmpfsOverDev(trees, clones); !error.empty()) {
        return error;
    }
    // The root: a plain folder of the tmpfs, so / in it is no mount point.
    const std::string root = "/dev/root";
    ::mkdir(root.c_str(), 0755);
    for (std::size_t i = 0; i < trees.size(); ++i) {
        if (std::string error = Put(clones[i], trees[i], root + trees[i]); !error.empty()) {
            return error;
        }
    }
    // /bin, /lib ... as on the machine: links into /usr, or bound in.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        std::error_code error;
        if (std::filesystem::is_symlink(top, error)) {
            std::filesystem::create_symlink(std::filesystem::read_symlink(top), root + top, error);
        } else if (std::filesystem::is_directory(top, error)) {
            if (std::string failed = Put(Clone(top), top, root + top); !failed.empty()) {
                return failed;
            }
        }
    }
    ::mkdir((root + "/tmp").c_str(), 01777);
    if (!devIsAMount) {
        ::mkdir((root + "/dev").c_str(), 0755);
        if (::mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod((root + "/dev/fuse").c_str(), S_IFCHR | 0666, makedev(10, 229)) != 0) {
            return Failed("device nodes in the root's /dev");
        }
    }
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) {
        return Failed("chroot");
    }
    // What the launcher meets: / is no mount point.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 || errno != EINVAL) {
        return "the new root is a mount point";
    }
    return {};
}

}  // namespace launchertest
