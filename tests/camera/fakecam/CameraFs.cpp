// Serves a FUSE file system whose files act as V4L2 cameras. Commands, given directly or written
// to the control file, add or remove cameras, and a symlink in the device directory leads programs
// to each camera's file. V4L2 calls arrive as ioctls and go to AnswerV4l2Call, which can start a
// frame thread; that thread fills the queued buffers at the frame rate and wakes the programs that
// poll. FUSE workers, frame threads and direct callers share the camera table under one lock,
// released before the kernel is notified. The order of use is Mount, StartServing, Unmount.
#define FUSE_USE_VERSION 312
#include "tests/camera/fakecam/CameraFs.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/camera/fakecam/Camera.h"
#include "tests/camera/fakecam/Frames.h"
#include "tests/camera/fakecam/Modes.h"
#include "tests/camera/fakecam/V4l2Calls.h"

namespace fakecam {

namespace {

// FUSE itself fixes the root directory's inode at 1.
constexpr fuse_ino_t kRootIno = 1;
constexpr fuse_ino_t kControlIno = 2;
constexpr fuse_ino_t kStatusIno = 3;
// Inodes from here up are cameras, those below are fixed files; Entry and GetAttr tell them apart
// by this bound alone.
constexpr fuse_ino_t kFirstCameraIno = 100;
// Room for every buffer of every format; reads past the buffers give zeros.
constexpr off_t kCameraFileBytes = off_t{256} << 20;

}  // namespace

// The static members are the FUSE callbacks, which several worker threads run at once. Calls that
// notify the kernel must be made without m_lock: the kernel may need another request answered
// first, and that request may be waiting for the lock.
class CameraFs::Impl {
public:
    fuse_session* m_session = nullptr;
    std::string m_devDir;
    std::thread m_loop;
    bool m_mounted = false;

    std::mutex m_lock;                                        // guards everything below
    // Unplugging marks an entry gone but does not erase it, so open files and the status text
    // still find the camera, and no inode is used twice.
    std::map<fuse_ino_t, std::shared_ptr<Camera>> m_cameras;  // every camera ever plugged
    unsigned m_nextId = 1;
    // Raised in StartFrames before the thread exists and lowered by the thread as its last act.
    int m_frameThreads = 0;  // running; Unmount waits for none
    std::condition_variable m_frameThreadEnded;

    static Impl& Of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

    // Call with m_lock held. It finds unplugged cameras too, so callers that care must test gone.
    std::shared_ptr<Camera> Find(fuse_ino_t ino) {
        const auto it = m_cameras.find(ino);
        return it == m_cameras.end() ? nullptr : it->second;
    }

    // Call with m_lock held. Cameras that are gone are passed over, which frees their number for a
    // new plug.
    std::shared_ptr<Camera> AtNumber(unsigned number) {
        for (auto& [ino, camera] : m_cameras) {
            if (!camera->gone && camera->number == number) {
                return camera;
            }
        }
        return nullptr;
    }

    // Named by id, not by video number: plugging, unplugging and plugging again at 0 gives cam1
    // and then cam2, so a file still open on the first never mixes with the second.
    static std::string FileName(const Camera& camera) { return "cam" + std::to_string(camera.id); }
    std::string NodePath(unsigned number) const {
        return m_devDir + "/video" + std::to_string(number);
    }

    // --- control ---------------------------------------------------------

    std::string Command(const std::string& line) {
        // The result is empty on success and an error text otherwise. Plug and Unplug take m_lock
        // themselves, so it must not be held here.
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb.empty()) {
            return {};
        }
        if (verb == "reset") {
            // The numbers are gathered first and unplugged after the lock is released, because
            // Unplug locks the same non-recursive mutex and changes the cameras being walked.
            std::vector<unsigned> numbers;
            {
                std::lock_guard hold(m_lock);
                for (auto& [ino, camera] : m_cameras) {
                    if (!camera->gone) {
                        numbers.push_back(camera->number);
                    }
                }
            }
            for (unsigned n : numbers) {
                Unplug(n);
            }
            return {};
        }
        unsigned number = 0;
        if (verb == "unplug") {
            if (!(words >> number)) {
                return "unplug: which number?";
            }
            return Unplug(number);
        }
        if (verb != "plug") {
            return "unknown command: " + verb;
        }
        std::string modeName;
        if (!(words >> modeName >> number)) {
            return "plug: mode and number wanted";
        }
        const std::optional<Mode> mode = FindMode(modeName);
        if (!mode) {
            return "plug: no mode " + modeName;
        }
        std::string card = mode->card;
        std::string bus = mode->busInfo;
        std::string option;
        // Options are split at white space, so a value cannot contain a space. If one is repeated,
        // the last counts.
        while (words >> option) {
            if (option.rfind("card=", 0) == 0) {
                card = option.substr(5);
            } else if (option.rfind("bus=", 0) == 0) {
                bus = option.substr(4);
            } else {
                return "plug: unknown option " + option;
            }
        }
        // Underscores stand for spaces in the card name: card=My_Cam becomes "My Cam". The bus
        // text is left as it is.
        std::replace(card.begin(), card.end(), '_', ' ');
        if (mode->metadata) {
            // A UVC camera's two nodes: video capture, then metadata. Here the
            // metadata node comes first, as some drivers order them.
            if (std::string error = Plug(*mode, number, card, bus); !error.empty()) {
                return error;
            }
            // The second node takes the first one's card and bus, so that both look like one
            // device. The mode table must contain "yuyv", as the result is used unchecked.
            return Plug(*FindMode("yuyv"), number + 1, card, bus);
        }
        return Plug(*mode, number, card, bus);
    }

    std::string Plug(const Mode& mode, unsigned number, const std::string& card,
                     const std::string& bus) {
        auto camera = std::make_shared<Camera>();
        {
            // The test for a free number and the insertion share one hold of the lock, so two
            // plugs at the same time cannot both get the number.
            std::lock_guard hold(m_lock);
            if (AtNumber(number)) {
                return "plug: video" + std::to_string(number) + " is taken";
            }
            camera->id = m_nextId++;
            // Ids start at 1, so the first camera gets inode 101.
            camera->ino = kFirstCameraIno + camera->id;
            camera->mode = mode;
            camera->card = card;
            camera->busInfo = bus;
            camera->number = number;
            camera->input = mode.startInput;
            // A mode without formats keeps pixel format 0 and the default size. A mode with
            // formats must give its first one at least one size.
            if (!mode.formats.empty()) {
                camera->pixelFormat = mode.formats.front().pixelFormat;
                camera->size = mode.formats.front().sizes.front();
            }
            m_cameras[camera->ino] = camera;
        }
        // The link is made only after the camera is in the table, so a program that follows it at
        // once finds a file to open.
        const std::string node = NodePath(number);
        const std::string file = m_mountPoint + "/" + FileName(*camera);
        // The node appears whole, as a driver's does: a link made in one step
        // (an empty file with a mount put on it after would be seen between
        // the two by a program listing /dev, and answer its calls with ENOTTY).
        if (::symlink(file.c_str(), node.c_str()) != 0) {
            return "plug: cannot make " + node + ": " + std::strerror(errno);
        }
        return {};
    }

    std::string Unplug(unsigned number) {
        std::shared_ptr<Camera> camera;
        std::vector<fuse_pollhandle*> polls;
        {
            std::lock_guard hold(m_lock);
            camera = AtNumber(number);
            if (!camera) {
                return "unplug: no camera at video" + std::to_string(number);
            }
            // Set before the polls are woken: a program that polls again on waking must find the
            // camera gone and get POLLERR and POLLHUP.
            camera->gone = true;
            camera->Halt();
            for (Handle* h : camera->handles) {
                if (h->poll) {
                    // Taking the handle and clearing the field under the lock passes ownership to
                    // this call. Otherwise a later wake or Forget would destroy the same handle a
                    // second time.
                    polls.push_back(h->poll);
                    h->poll = nullptr;
                }
            }
        }
        WakePolls(polls);
        const std::string node = NodePath(number);
        ::unlink(node.c_str());
        return {};
    }

    std::string Status() {
        std::lock_guard hold(m_lock);
        std::ostringstream out;
        // Cameras come in plugging order, one line each. Unplugged ones stay with gone=1, so a
        // number that was used again appears more than once.
        for (auto& [ino, c] : m_cameras) {
            out << "video" << c->number << " mode=" << c->mode.name << " gone=" << c->gone
                << " opens=" << c->handles.size() << " streaming=" << c->streaming
                << " input=" << c->input << " format=" << FourCCText(c->pixelFormat) << ' '
                << c->size.width << 'x' << c->size.height << " frames=" << c->delivered << '\n';
        }
        return out.str();
    }

    // --- streaming ---------------------------------------------------------

    // Called with the lock held.
    void StartFrames(const std::shared_ptr<Camera>& camera) {
        camera->streaming = true;
        // The new number makes any earlier frame thread of this camera stale. The thread keeps its
        // own copy of the number and a shared pointer to the camera, so the camera outlives it.
        const std::uint64_t stream = ++camera->stream;
        ++m_frameThreads;
        std::thread([this, camera, stream] {
            FrameLoop(camera, stream);
            // Notifying with the lock held keeps Unmount from going on until this thread has
            // finished with the condition variable.
            std::lock_guard hold(m_lock);
            --m_frameThreads;
            m_frameThreadEnded.notify_all();
        }).detach();
    }

    // Takes over the handles: each serves for one notification and is then destroyed. A program
    // that polls again brings a new one. Call without m_lock.
    void WakePolls(const std::vector<fuse_pollhandle*>& polls) {
        for (fuse_pollhandle* ph : polls) {
            fuse_lowlevel_notify_poll(ph);
            fuse_pollhandle_destroy(ph);
        }
    }

    // Each tick locks three times: to take a buffer, to copy the picture in, and to mark it done.
    // Between these the buffers may be halted or freed, so the stream number is checked again
    // after every lock, before a buffer is touched.
    void FrameLoop(const std::shared_ptr<Camera>& camera, std::uint64_t stream) {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(1000000 / kFps);
        const auto begun = clock::now();
        auto next = begun;
        for (;;) {
            // Counted from the last due time, not from now, so small delays do not add up.
            next += period;
            std::uint32_t index = 0;
            std::uint32_t frame = 0;
            std::uint32_t pixelFormat = 0;
            Size size;
            int input = 0;
            {
                std::unique_lock hold(m_lock);
                // The wait gives the predicate's value: true means the stream was ended, false
                // means the tick is due.
                if (camera->wake.wait_until(hold, next, [&] { return camera->stream != stream; })) {
                    return;
                }
                // A sensor's frames come in real time: a tick that a slow
                // frame made late is not made up in a burst (which would also
                // rush through a stall's ticks and hide the stall).
                if (clock::now() - next > period) {
                    // With a period of 33 ms, waking 10 ms late leaves the schedule alone and the
                    // next wait is 23 ms; waking 50 ms late starts the schedule afresh from now.
                    next = clock::now();
                }
                // A stall keeps the clock, as a sensor's does: a second of
                // frames, then two seconds of nothing, however slowly the
                // frames of the second were made (counted in frame ticks, a
                // slow machine stretched the second past a test's watch).
                if (camera->mode.behaviour == Behaviour::Stall &&
                    (clock::now() - begun) % std::chrono::seconds(3) >= std::chrono::seconds(1)) {
                    // At 2.5 s the remainder is 2.5, so nothing comes; at 3.4 s it is 0.4 and
                    // frames flow again. The sequence number is not raised, so a stall leaves no
                    // gap in it.
                    continue;  // stalled: nothing at all
                }
                if (camera->queued.empty()) {
                    // The program sees the loss as a gap: after sequence 7, one drop makes the
                    // next frame 9. The delivered count, which numbers the pictures, has no gap.
                    ++camera->sequence;  // dropped, as a driver without a buffer does
                    continue;
                }
                index = camera->queued.front();
                camera->queued.pop_front();
                // While it is being filled, the buffer is in neither queue, and only this thread's
                // index refers to it.
                camera->buffers[index].state = Buffer::Filling;
                frame = camera->delivered;
                pixelFormat = camera->pixelFormat;
                size = camera->size;
                input = static_cast<int>(camera->input);
            }
            bool incomplete = false;
            // Rendering is slow, so it runs without the lock, on the values copied above, and
            // other requests are answered meanwhile.
            const std::vector<std::uint8_t> bytes =
                RenderFrame(pixelFormat, size, frame, input, camera->mode.behaviour, incomplete);
            off_t offset = 0;
            std::uint32_t length = 0;
            {
                std::lock_guard hold(m_lock);
                if (camera->stream != stream) {
                    return;  // halted: the buffers are the program's again, or gone
                }
                Buffer& b = camera->buffers[index];
                // A picture larger than the buffer is cut to its length. The buffer's data must
                // hold at least that many bytes.
                b.used = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), b.length));
                std::memcpy(b.data.data(), bytes.data(), b.used);
                b.error = incomplete;
                offset = b.offset;
                length = b.length;
            }
            // The program reads the frame through its mapping: the pages it
            // saw of this buffer before must be read again.
            fuse_lowlevel_notify_inval_inode(m_session, camera->ino, offset, length);
            std::vector<fuse_pollhandle*> polls;
            {
                std::lock_guard hold(m_lock);
                if (camera->stream != stream) {
                    return;
                }
                Buffer& b = camera->buffers[index];
                b.state = Buffer::Done;
                // The number is given on completion, so it also counts the ticks dropped before
                // this frame.
                b.sequence = camera->sequence++;
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                b.stamp.tv_sec = now.tv_sec;
                b.stamp.tv_usec = now.tv_nsec / 1000;
                camera->done.push_back(index);
                ++camera->delivered;
                // The frame went into done under this same lock, so no wake is lost: a Poll that
                // came earlier left its handle here, and a later one finds the frame.
                for (Handle* h : camera->handles) {
                    if (h->poll) {
                        polls.push_back(h->poll);
                        h->poll = nullptr;
                    }
                }
            }
            WakePolls(polls);
        }
    }

    // --- FUSE requests ----------------------------------------------------

    static fuse_entry_param Entry(fuse_ino_t ino) {
        fuse_entry_param entry{};
        entry.ino = ino;
        entry.attr.st_ino = ino;
        entry.attr.st_nlink = 1;
        if (ino == kRootIno) {
            entry.attr.st_mode = S_IFDIR | 0755;
            entry.attr.st_nlink = 2;
        } else {
            entry.attr.st_mode = S_IFREG | 0666;
            // A mapping cannot be read past the file's size, so camera files claim a fixed size
            // larger than their buffers need. The control and status files can say 0 because they
            // are opened with direct_io.
            entry.attr.st_size = ino >= kFirstCameraIno ? kCameraFileBytes : 0;
        }
        // With zero timeouts the kernel asks again each time, so the name of an unplugged camera
        // does not linger in its cache.
        entry.attr_timeout = 0;
        entry.entry_timeout = 0;
        return entry;
    }

    static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
        Impl& self = Of(req);
        if (parent != kRootIno) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        const std::string wanted = name;
        if (wanted == "control" || wanted == "status") {
            const fuse_entry_param entry = Entry(wanted == "control" ? kControlIno : kStatusIno);
            fuse_reply_entry(req, &entry);
            return;
        }
        std::lock_guard hold(self.m_lock);
        for (auto& [ino, camera] : self.m_cameras) {
            // An unplugged camera can no longer be found by name, though files already open on it
            // go on working through their handle.
            if (FileName(*camera) == wanted && !camera->gone) {
                const fuse_entry_param entry = Entry(ino);
                fuse_reply_entry(req, &entry);
                return;
            }
        }
        fuse_reply_err(req, ENOENT);
    }

    static void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
        Impl& self = Of(req);
        {
            std::lock_guard hold(self.m_lock);
            // Cameras that are gone still answer, since a program may hold their file open and ask
            // for its attributes.
            if (ino >= kFirstCameraIno && !self.Find(ino)) {
                fuse_reply_err(req, ENOENT);
                return;
            }
        }
        const fuse_entry_param entry = Entry(ino);
        fuse_reply_attr(req, &entry.attr, 0);
    }

    static void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat*, int, fuse_file_info* fi) {
        // Opening the control file with truncation, as a shell redirection does, asks for a size
        // change; it must succeed for the write to follow.
        GetAttr(req, ino, fi);  // sizes and modes stay as they are
    }

    static void ReadDir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                        fuse_file_info*) {
        Impl& self = Of(req);
        if (ino != kRootIno) {
            fuse_reply_err(req, ENOTDIR);
            return;
        }
        std::vector<std::pair<std::string, fuse_ino_t>> names{
            {".", kRootIno}, {"..", kRootIno}, {"control", kControlIno}, {"status", kStatusIno}};
        {
            std::lock_guard hold(self.m_lock);
            for (auto& [camIno, camera] : self.m_cameras) {
                if (!camera->gone) {
                    names.emplace_back(FileName(*camera), camIno);
                }
            }
        }
        std::vector<char> buffer(size);
        std::size_t used = 0;
        // The offset is the index of the next name. If the four fixed names filled the first
        // reply, the next call comes with offset 4 and starts at the first camera.
        for (std::size_t i = static_cast<std::size_t>(offset); i < names.size(); ++i) {
            struct stat st {};
            st.st_ino = names[i].second;
            st.st_mode = names[i].second == kRootIno ? S_IFDIR : S_IFREG;
            const std::size_t need =
                fuse_add_direntry(req, buffer.data() + used, size - used, names[i].first.c_str(),
                                  &st, static_cast<off_t>(i + 1));
            // fuse_add_direntry returns the size the entry needs even when it does not fit, and
            // then adds nothing. The entry is left for the next call; an empty reply ends the
            // listing.
            if (need > size - used) {
                break;
            }
            used += need;
        }
        fuse_reply_buf(req, buffer.data(), used);
    }

    static void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Impl& self = Of(req);
        auto handle = std::make_unique<Handle>();
        if (ino == kControlIno || ino == kStatusIno) {
            if (ino == kStatusIno) {
                // Status takes m_lock itself, so it is called outside it. Keeping the text in the
                // handle lets a reader that takes it in pieces see one consistent state.
                handle->text = self.Status();
            }
            // Reads must reach Read despite the size of 0; through the page cache they would end
            // at once.
            fi->direct_io = 1;
        } else {
            std::lock_guard hold(self.m_lock);
            std::shared_ptr<Camera> camera = self.Find(ino);
            if (!camera || camera->gone) {
                // ENODEV is for a camera unplugged between lookup and open, ENOENT for an inode
                // that never was a camera.
                fuse_reply_err(req, camera ? ENODEV : ENOENT);
                return;
            }
            handle->camera = camera;
            camera->handles.insert(handle.get());
            fi->keep_cache = 0;
            fi->direct_io = 0;  // shared mappings need the page cache
        }
        // The kernel returns this value with each later request on the open file, which is how the
        // other callbacks find the handle.
        fi->fh = reinterpret_cast<std::uint64_t>(handle.get());
        if (fuse_reply_open(req, fi) != 0) {
            Forget(self, handle.get());
            return;
        }
        handle.release();
    }

    // Ends an open file. If it held the buffers, the stream stops and the camera is free for
    // another program; closing any other file of the camera leaves the stream running.
    static void Forget(Impl& self, Handle* handle) {
        std::vector<fuse_pollhandle*> polls;
        if (handle->camera) {
            std::lock_guard hold(self.m_lock);
            Camera& camera = *handle->camera;
            if (camera.owner == handle) {
                // Halt comes before the buffers are cleared: the frame thread has to see a new
                // stream number before its index stops being valid.
                camera.Halt();
                camera.buffers.clear();
                camera.owner = nullptr;
            }
            camera.handles.erase(handle);
            if (handle->poll) {
                polls.push_back(handle->poll);
                handle->poll = nullptr;
            }
        }
        // The file is closing, so nobody is left to notify.
        for (fuse_pollhandle* ph : polls) {
            fuse_pollhandle_destroy(ph);
        }
        delete handle;
    }

    static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
        Forget(Of(req), reinterpret_cast<Handle*>(fi->fh));
        fuse_reply_err(req, 0);
    }

    // Sent at each close of a descriptor, even a duplicate, so the buffers must survive it;
    // Release, sent after the last one, lets them go.
    static void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

    static void Read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                     fuse_file_info* fi) {
        Impl& self = Of(req);
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        if (ino == kStatusIno || ino == kControlIno) {
            // A copy: once the reply is in, the program may close the file,
            // and its release may free the handle while this call returns.
            const std::string& text = handle->text;
            // An offset past the end is pulled back to it, giving an empty reply, which means end
            // of file.
            const auto from = std::min(static_cast<std::size_t>(offset), text.size());
            const std::string part = text.substr(from, std::min(size, text.size() - from));
            fuse_reply_buf(req, part.data(), part.size());
            return;
        }
        std::vector<char> bytes(size, 0);
        {
            std::lock_guard hold(self.m_lock);
            const Camera& camera = *handle->camera;
            for (const Buffer& b : camera.buffers) {
                // Copies the part of each buffer that the request overlaps. For a buffer at 4096
                // of length 6000 and a read of 4096 bytes at 8192, start is 8192 and end 10096:
                // 1904 bytes from data offset 4096 go to the front of the reply, and the rest
                // stays zero.
                const off_t start = std::max(offset, b.offset);
                const off_t end = std::min<off_t>(offset + static_cast<off_t>(size),
                                                  b.offset + static_cast<off_t>(b.length));
                if (start < end) {
                    std::memcpy(bytes.data() + (start - offset), b.data.data() + (start - b.offset),
                                static_cast<std::size_t>(end - start));
                }
            }
        }
        fuse_reply_buf(req, bytes.data(), bytes.size());
    }

    static void Write(fuse_req_t req, fuse_ino_t ino, const char* data, std::size_t size, off_t,
                      fuse_file_info*) {
        Impl& self = Of(req);
        if (ino != kControlIno) {
            fuse_reply_write(req, size);  // a mapping's pages written back: kept as they are
            return;
        }
        // Each write is taken as whole lines and its offset is ignored. Lines run in order; the
        // first that fails ends the write with EINVAL, and those before it stay in effect.
        std::istringstream lines(std::string(data, size));
        std::string line;
        while (std::getline(lines, line)) {
            if (std::string error = self.Command(line); !error.empty()) {
                std::fprintf(stderr, "velunor-fakecam: %s\n", error.c_str());
                fuse_reply_err(req, EINVAL);
                return;
            }
        }
        fuse_reply_write(req, size);
    }

    static void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info* fi,
                      unsigned flags, const void* in, std::size_t inSize, std::size_t outSize) {
        Impl& self = Of(req);
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        // Compat calls come from 32-bit programs, whose structures are laid out differently. The
        // control and status files have no camera and so take no V4L2 calls.
        if ((flags & FUSE_IOCTL_COMPAT) != 0 || !handle->camera) {
            fuse_reply_err(req, ENOTTY);
            return;
        }
        std::vector<std::uint8_t> out;
        int error = 0;
        {
            // The lock is held for the whole call, because AnswerV4l2Call works on the shared
            // camera and StartFrames expects the lock.
            std::lock_guard hold(self.m_lock);
            Camera& camera = *handle->camera;
            // The handle holds the camera while the file is open: the stream
            // starts on that camera, which no lookup can miss.
            error = AnswerV4l2Call(camera, handle, cmd, in, inSize, out,
                                   [&self, handle] { self.StartFrames(handle->camera); });
        }
        if (error != 0) {
            fuse_reply_err(req, error);
            return;
        }
        // The reply must not be longer than the room the kernel offered.
        fuse_reply_ioctl(req, 0, out.empty() ? nullptr : out.data(), std::min(out.size(), outSize));
    }

    static void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
        Impl& self = Of(req);
        auto* handle = reinterpret_cast<Handle*>(fi->fh);
        unsigned events = 0;
        fuse_pollhandle* old = nullptr;
        {
            std::lock_guard hold(self.m_lock);
            // The control and status files are always ready, so a handle that comes with the
            // request is not stored but destroyed below.
            if (!handle->camera) {
                events = POLLIN | POLLOUT;
            } else {
                const Camera& camera = *handle->camera;
                if (camera.gone) {
                    events = POLLERR | POLLHUP;
                } else if (!camera.streaming || camera.owner != handle) {
                    events = POLLERR;  // as the kernel's video queues answer
                } else if (!camera.done.empty()) {
                    events = POLLIN | POLLRDNORM;
                }
                // The handle is stored under the same lock that the state was read under, so no
                // frame can slip in between. It is null when the kernel wants no wake-up. An open
                // file keeps one handle, the newest.
                if (ph) {
                    old = handle->poll;
                    handle->poll = ph;
                    ph = nullptr;
                }
            }
        }
        if (old) {
            fuse_pollhandle_destroy(old);
        }
        if (ph) {
            fuse_pollhandle_destroy(ph);
        }
        fuse_reply_poll(req, events);
    }

    // Where programs see the mount. Links point here and Unmount detaches this path, so what Mount
    // puts at its own mountPoint must be visible here. It is set before serving starts and needs
    // no lock.
    std::string m_mountPoint;
};

CameraFs::CameraFs() : m_impl(std::make_unique<Impl>()) {}

CameraFs::~CameraFs() {
    Unmount();
}

// Returns an empty text on success. It must succeed before StartServing is called.
std::string CameraFs::Mount(const std::string& mountPoint, const std::string& seenAt,
                            const std::string& devDir) {
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.lookup = Impl::Lookup;
        o.getattr = Impl::GetAttr;
        o.setattr = Impl::SetAttr;
        o.readdir = Impl::ReadDir;
        o.open = Impl::Open;
        o.release = Impl::Release;
        o.flush = Impl::Flush;
        o.read = Impl::Read;
        o.write = Impl::Write;
        o.ioctl = Impl::Ioctl;
        o.poll = Impl::Poll;
        return o;
    }();
    m_impl->m_mountPoint = seenAt;
    m_impl->m_devDir = devDir;
    char program[] = "velunor-fakecam";
    char option[] = "-o";
    // With default_permissions the kernel checks access itself, using the modes that Entry
    // reports.
    char options[] = "fsname=velunor-fakecam,subtype=fakecam,default_permissions";
    char* argv[] = {program, option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    // The last argument is the user data that Of turns back into the Impl in each callback.
    m_impl->m_session = fuse_session_new(&args, &ops, sizeof ops, m_impl.get());
    fuse_opt_free_args(&args);
    if (!m_impl->m_session) {
        return "cannot start a FUSE session";
    }
    if (fuse_session_mount(m_impl->m_session, mountPoint.c_str()) != 0) {
        fuse_session_destroy(m_impl->m_session);
        // Back to null, so that Unmount and the destructor have nothing to do after a failed
        // mount.
        m_impl->m_session = nullptr;
        return "cannot mount FUSE at " + mountPoint;
    }
    m_impl->m_mounted = true;
    return {};
}

void CameraFs::StartServing() {
    m_impl->m_loop = std::thread([impl = m_impl.get()] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        // Several workers let page reads and polls be answered while another request is still
        // being worked on.
        fuse_loop_cfg_set_max_threads(config, 16);
        fuse_session_loop_mt(impl->m_session, config);
        fuse_loop_cfg_destroy(config);
    });
}

void CameraFs::Unmount() {
    // Makes a second call harmless, such as the destructor's after an explicit Unmount.
    if (!m_impl->m_session) {
        return;
    }
    // Done while the session is still alive, since waking the polls needs it.
    m_impl->Command("reset");
    {
        // Every stream is halted: each frame thread ends within a frame.
        std::unique_lock hold(m_impl->m_lock);
        // The wait is capped at two seconds, so a slow frame cannot hold up the shutdown for
        // longer.
        m_impl->m_frameThreadEnded.wait_for(hold, std::chrono::seconds(2),
                                            [this] { return m_impl->m_frameThreads == 0; });
    }
    fuse_session_exit(m_impl->m_session);
    if (m_impl->m_mounted) {
        // Detaching the last mount ends the connection, which ends the workers.
        ::umount2(m_impl->m_mountPoint.c_str(), MNT_DETACH);
        m_impl->m_mounted = false;
    }
    if (m_impl->m_loop.joinable()) {
        // The workers use the session, so they must have ended before it is destroyed.
        m_impl->m_loop.join();
    }
    // The connection has ended: this only closes the session's descriptor and
    // frees what the mount kept.
    fuse_session_unmount(m_impl->m_session);
    fuse_session_destroy(m_impl->m_session);
    m_impl->m_session = nullptr;
}

std::string CameraFs::Command(const std::string& line) {
    // Does the same as a line written to the control file, but hands the error text to the caller
    // instead of printing it.
    return m_impl->Command(line);
}

}  // namespace fakecam
