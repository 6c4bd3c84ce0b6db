#pragma once
// The test camera's file system: one FUSE mount holding a file per plugged
// camera (cam<id>), the control file and the status file. The V4L2 calls a
// program makes on a camera file (ioctl in FUSE's restricted mode, mmap
// through the page cache, poll) are answered as a UVC webcam's driver would.
//
// Device nodes: <devDir>/video<N> is a symbolic link to the plugged
// camera's file, made in one step; unplugging removes it. The caller owns
// devDir (a private /dev inside a mount namespace of its own).
//
// Control commands, one per line, written to the control file (or given to
// Command):
//   plug <mode> <N> [card=<name>] [bus=<bus info>]
//                      a camera of the mode at video<N> ("metadata" also puts
//                      the camera behind it at video<N+1>); in the card's
//                      name an underscore stands for a space
//   unplug <N>         the camera at video<N> is gone: its open files give
//                      ENODEV, poll gives POLLERR, the node goes
//   reset              every camera unplugged
// The status file reads one line per camera ever plugged:
//   video<N> mode=<mode> gone=<0|1> opens=<n> streaming=<0|1> input=<i>
//   format=<fourcc> <w>x<h> frames=<delivered>
//
// Threads: FUSE's worker threads answer requests; each stream has a frame
// thread of its own (detached), which ends once its stream is halted
// (STREAMOFF, REQBUFS, the owner's close, an unplug) and touches no buffer
// after that; Unmount waits for them. One mutex guards all camera state; it
// is never held while the kernel is told to drop pages or wake a poll, nor
// while a node is made or removed.

#include <memory>
#include <string>

namespace fakecam {

class CameraFs {
public:
    CameraFs();
    ~CameraFs();  // Unmount
    CameraFs(const CameraFs&) = delete;
    CameraFs& operator=(const CameraFs&) = delete;

    // Mounts the file system at mountPoint, which programs will see at
    // seenAt (once the caller has moved it there), and names the folder the
    // device nodes go in. Empty on success, else what failed.
    std::string Mount(const std::string& mountPoint, const std::string& seenAt,
                      const std::string& devDir);
    // Serves requests on worker threads until Unmount.
    void StartServing();
    // Unplugs every camera, detaches the mount and waits for the workers.
    void Unmount();

    // Runs one control command; empty on success, else why it was refused.
    std::string Command(const std::string& line);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fakecam
