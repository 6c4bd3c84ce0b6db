/*
 * Swaps this process's /dev for a tmpfs. The wanted nodes are first cloned as detached mounts held
 * by descriptor, then the tmpfs covers /dev and the clones are attached on it; once covered, the
 * old nodes can't be reached by name. Steps report failure as a string, empty for success, and the
 * first failure ends the sequence with the mounts made so far left in place. The check runs the
 * same sequence in a forked child, which sends its string back through a pipe.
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
#include <utility>
#include <vector>

#include "tests/camera/fakecam/CameraFs.h"
#include "tests/camera/fakecam/PrivateMounts.h"

namespace fakecam {

namespace {

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a dangling link counts as existing; any lstat
    // error counts as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

// One of the machine's nodes, cloned as a mount of its own (a bind mount
// not yet put anywhere) before the tmpfs covers /dev.
struct TakenNode {
    std::string name;
    bool folder = false;
    int fd = -1;
};

class TakenNodes {
public:
    ~TakenNodes() {
        // Closing the descriptor of an attached clone leaves its mount in place; a clone never
        // attached is dissolved by the close.
        for (const TakenNode& node : m_nodes) {
            ::close(node.fd);
        }
    }
    std::string Take(const std::string& name, bool folder) {
        const std::string from = "/dev/" + name;
        // A node the machine lacks is no error: the new /dev just goes without it.
        if (!Exists(from)) {
            return {};
        }
        const int fd =
            ::open_tree(AT_FDCWD, from.c_str(),
                        OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | (folder ? AT_RECURSIVE : 0));
        if (fd < 0) {
            return Failed("bind " + from + " (open_tree)");
        }
        m_nodes.push_back(TakenNode{name, folder, fd});
        return {};
    }
    // Each node on an empty file or folder of the same name in the new /dev.
    std::string PutInPlace() {
        for (const TakenNode& node : m_nodes) {
            const std::string to = "/dev/" + node.name;
            if (node.folder) {
                ::mkdir(to.c_str(), 0755);
            } else {
                const int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
                if (fd < 0) {
                    return Failed("create " + to);
                }
                ::close(fd);
            }
            if (::move_mount(node.fd, "", AT_FDCWD, to.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
                return Failed("bind " + to + " (move_mount)");
            }
        }
        return {};
    }

private:
    std::vector<TakenNode> m_nodes;
};

}  // namespace

std::string EnterPrivateDev(CameraFs& fs) {
    if (::geteuid() != 0) {
        return "not root: the test camera needs root (a mount namespace and a FUSE mount over a "
               "private /dev)";
    }
    // Opening the device, not just looking for it, shows whether it can be used; as this comes
    // before unshare, a failure here leaves the namespace unchanged.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        return Failed("no FUSE here (/dev/fuse)");
    }
    ::close(fuse);
    if (::unshare(CLONE_NEWNS) != 0) {
        return Failed("no mount namespace (unshare)");
    }
    if (std::string error = MakeMountsPrivate("/dev"); !error.empty()) {
        return error;
    }
    // The new /dev goes straight over the old one, on a mount made private
    // above: no folder is made anywhere on the machine's file systems.
    TakenNodes nodes;
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        if (std::string error = nodes.Take(node, false); !error.empty()) {
            return error;
        }
    }
    if (std::string error = nodes.Take("pts", true); !error.empty()) {
        return error;
    }
    // libfuse opens /dev/fuse by name: it is there for the FUSE mount only.
    if (std::string error = nodes.Take("fuse", false); !error.empty()) {
        return error;
    }
    if (::mount("velunor-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=16m") != 0) {
        return Failed("a tmpfs over /dev");
    }
    if (std::string error = nodes.PutInPlace(); !error.empty()) {
        return error;
    }
    ::mkdir("/dev/shm", 01777);
    // mode=1777 sets the root of this tmpfs, so the mkdir's mode, cut by the umask, doesn't matter
    // once it is mounted.
    if (::mount("velunor-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") !=
        0) {
        return Failed("a tmpfs for /dev/shm");
    }
    for (const auto& [name, target] :
         {std::pair{"fd", "/proc/self/fd"}, std::pair{"stdin", "/proc/self/fd/0"},
          std::pair{"stdout", "/proc/self/fd/1"}, std::pair{"stderr", "/proc/self/fd/2"}}) {
        ::symlink(target, (std::string("/dev/") + name).c_str());
    }
    ::mkdir("/dev/.fakecam", 0755);
    if (std::string error = fs.Mount("/dev/.fakecam", "/dev/.fakecam", "/dev"); !error.empty()) {
        return error;
    }
    // The unmount comes first, as unlink fails on a mount point; MNT_DETACH lets it succeed while
    // the device is still held open.
    if (::umount2("/dev/fuse", MNT_DETACH) != 0 || ::unlink("/dev/fuse") != 0) {
        return Failed("take /dev/fuse away again");
    }
    return {};
}

std::string TryPrivateDev() {
    int answer[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        return Failed("pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return Failed("fork");
    }
    if (child == 0) {
        ::close(answer[0]);
        std::string why;
        {
            CameraFs fs;
            why = EnterPrivateDev(fs);
        }
        // A short or failed write must give a nonzero status, or the parent would take an empty
        // pipe for success.
        const bool written =
            ::write(answer[1], why.data(), why.size()) == static_cast<ssize_t>(why.size());
        // _Exit does not flush the stdio buffers copied by fork, which could otherwise print the
        // parent's pending output twice.
        std::_Exit(written ? 0 : 1);
    }
    ::close(answer[1]);
    std::string why;
    char buffer[512];
    ssize_t got = 0;
    // End of file comes only when every write end is closed, hence the parent's close above.
    // Reading before waitpid keeps the child from blocking on a full pipe while the parent waits
    // for it.
    while ((got = ::read(answer[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            why.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(answer[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The message shows the raw wait status: exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the check in a child process did not end well (status " + std::to_string(status) +
               ")";
    }
    return why;
}

}  // namespace fakecam
