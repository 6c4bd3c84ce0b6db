/*
 * Builds a replacement /dev in a temporary folder and moves it over the real one inside a mount
 * namespace of the process's own. The availability check tries the needed privileges without
 * changing the caller. The build then runs in a fixed order: private mounts, a tmpfs, the usual
 * nodes, shared memory, links and the camera file system, and last the move. The first error stops
 * the later steps and is returned after cleanup.
 */
#include "tests/camera/fakecam/PrivateDev.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/camera/fakecam/CameraFs.h"

namespace fakecam {

namespace {

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool Exists(const std::string& path) {
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An empty file or folder at `to`, with `from` bind-mounted on it.
std::string Bind(const std::string& from, const std::string& to, bool folder) {
    // A bind mount needs an existing target of the same kind: a folder for a folder, a file for a
    // device node.
    if (folder) {
        ::mkdir(to.c_str(), 0755);
    } else {
        const int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            return Failed("create " + to);
        }
        ::close(fd);
    }
    // MS_REC brings along mounts that lie below the source.
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return Failed("bind " + from);
    }
    return {};
}

}  // namespace

std::string WhyUnavailable() {
    if (::geteuid() != 0) {
        return "the test camera needs root (a mount namespace and a FUSE mount over a private "
               "/dev)";
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        return Failed("no FUSE here (/dev/fuse)");
    }
    ::close(fuse);
    // A mount namespace, tried in a child that ends at once.
    const pid_t child = ::fork();
    if (child == 0) {
        // The namespace is left in the child, so the caller's mounts stay untouched. _Exit skips
        // exit handlers and stdio flushing, which belong to the parent.
        std::_Exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    }
    int status = 0;
    // The fork failure is tested first, since waitpid with -1 would wait for any child.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "no mount namespaces here (unshare)";
    }
    return {};
}

std::string EnterPrivateDev(CameraFs& fs) {
    // This affects the calling thread and threads it starts later; threads already running keep
    // the old mounts. A later failure does not bring the caller back to the old namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
        return Failed("no mount namespace (unshare)");
    }
    // Where mounts are shared, a new namespace still passes mount events back to the old one.
    // Making them private keeps the new /dev from showing up on the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failed("make the mounts private");
    }
    char stage[] = "/tmp/velunor-fakecam-XXXXXX";
    if (!::mkdtemp(stage)) {
        return Failed("mkdtemp");
    }
    const std::string root = stage;
    if (::mount("velunor-dev", stage, "tmpfs", MS_NOSUID, "mode=0755,size=16m") != 0) {
        // The message is made before rmdir, which could overwrite errno.
        const std::string error = Failed("tmpfs for /dev");
        ::rmdir(stage);
        return error;
    }
    std::string error;
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string from = std::string("/dev/") + node;
        // Nodes the machine lacks are skipped, but a failed bind ends the build.
        if (error.empty() && Exists(from)) {
            error = Bind(from, root + "/" + node, false);
        }
    }
    if (error.empty() && Exists("/dev/pts")) {
        error = Bind("/dev/pts", root + "/pts", true);
    }
    if (error.empty()) {
        ::mkdir((root + "/shm").c_str(), 01777);
        if (::mount("velunor-shm", (root + "/shm").c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=1777,size=64m") != 0) {
            error = Failed("tmpfs for /dev/shm");
        }
    }
    if (error.empty()) {
        // The links go through /proc/self, so each process that opens them reaches its own
        // descriptors.
        for (const auto& [name, target] :
             {std::pair{"fd", "/proc/self/fd"}, std::pair{"stdin", "/proc/self/fd/0"},
              std::pair{"stdout", "/proc/self/fd/1"}, std::pair{"stderr", "/proc/self/fd/2"}}) {
            ::symlink(target, (root + "/" + name).c_str());
        }
        ::mkdir((root + "/.fakecam").c_str(), 0755);
        // Mounted while still in the staging folder, but told the path it will have after the
        // move.
        error = fs.Mount(root + "/.fakecam", "/dev/.fakecam", "/dev");
    }
    // MS_MOVE takes the whole tree along, including the binds, shm and the camera mount.
    if (error.empty() && ::mount(stage, "/dev", nullptr, MS_MOVE, nullptr) != 0) {
        error = Failed("put the private /dev in place");
    }
    if (!error.empty()) {
        ::umount2(stage, MNT_DETACH);
    }
    ::rmdir(stage);  // the folder under the mount, on the machine's /tmp
    // After a move or a detach the staging folder is no longer a mount point, so it can be removed
    // on both paths.
    return error;
}

}  // namespace fakecam
