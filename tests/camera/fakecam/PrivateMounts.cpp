/*
 * Tries one recursive change from / and, only when that gives EINVAL, works from
 * /proc/self/mountinfo: it changes the topmost mounts listed there, letting the recursion reach
 * those below, then checks that the caller's path lies on a listed mount. Mount ids tie the steps
 * together, being the same numbers in mountinfo and in statx.
 */
#include "tests/camera/fakecam/PrivateMounts.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace fakecam {

namespace {

struct SeenMount {
    unsigned id = 0;
    unsigned parent = 0;
    std::string mountPoint;
};

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // In "a\040b" the digits are octal 40, which is 32, a space; a backslash with fewer than
        // three characters after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mounts this root sees (a mount that begins outside it is not listed).
bool ReadMounts(std::vector<SeenMount>& mounts) {
    std::ifstream file("/proc/self/mountinfo");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        SeenMount mount;
        std::string device;
        std::string root;
        std::string point;
        // A line beginning "25 1 0:6 / /dev" gives id 25, parent 1 and mount point /dev; a line
        // with fewer than five fields is skipped.
        if (words >> mount.id >> mount.parent >> device >> root >> point) {
            mount.mountPoint = Unescaped(point);
            mounts.push_back(mount);
        }
    }
    return !mounts.empty();
}

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::string MakeMountsPrivate(const std::string& path) {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        return {};
    }
    if (errno != EINVAL) {
        return Failed("make the mounts private");
    }
    // / is not a mount point: the mounts that this root sees, each made
    // private with the mounts below it.
    std::vector<SeenMount> mounts;
    if (!ReadMounts(mounts)) {
        return "make the mounts private: / is not a mount point and /proc/self/mountinfo "
               "cannot be read";
    }
    // All ids are gathered before the parent test below, so the test doesn't depend on the order
    // of the listing.
    std::set<unsigned> seen;
    for (const SeenMount& mount : mounts) {
        seen.insert(mount.id);
    }
    // An unlisted parent marks a topmost mount. With 25 (parent 1) and 26 (parent 25) listed, only
    // 25 is changed by name and MS_REC takes 26 along.
    for (const SeenMount& mount : mounts) {
        if (!seen.count(mount.parent) && ::mount(nullptr, mount.mountPoint.c_str(), nullptr,
                                                 MS_REC | MS_PRIVATE, nullptr) != 0) {
            return Failed("make the mounts at " + mount.mountPoint + " private");
        }
    }
    struct statx holder {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &holder) != 0) {
        return Failed("which mount holds " + path + " (statx)");
    }
    // A kernel without STATX_MNT_ID leaves this bit clear, and stx_mnt_id then means nothing.
    if (!(holder.stx_mask & STATX_MNT_ID)) {
        return "which mount holds " + path + ": the kernel does not say (statx)";
    }
    if (!seen.count(static_cast<unsigned>(holder.stx_mnt_id))) {
        return "make the mounts private: / is not a mount point and " + path +
               " is a folder on the root's own mount, whose propagation cannot be changed "
               "from inside this root (mount a " +
               path + " into the root, e.g. mount --bind " + path + " ROOT" + path + ")";
    }
    return {};
}

}  // namespace fakecam
