/*
 * Runs one Client on the calling thread until the mode's goal, the time limit, a failed connection
 * or a failed write ends it. Two handlers are set before Start(): one reports phases on `err`, the
 * other saves or writes pictures and sets `done`. The loop polls the client, then checks for
 * failure, the deadline and the next stats line. The exit status is 2 when the client fails, 1
 * when output fails or no snapshot was saved, and 0 otherwise.
 */
#include "tools/viewer/lib/CommandLineRun.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <string>

#include "tools/viewer/lib/Client.h"
#include "tools/viewer/lib/Snapshot.h"

namespace viewer {

namespace {

using Clock = std::chrono::steady_clock;

// ReaderGone is kept apart from Failed because a closed pipe ends the run quietly with status 0.
enum class WriteResult { Ok, ReaderGone, Failed };

// Writes every byte; on failure `error` gets the errno.
WriteResult WriteAll(int fd, const void* data, std::size_t size, int& error) {
    auto* bytes = static_cast<const std::uint8_t*>(data);
    // write() may take fewer bytes than asked: if it takes 4096 of 46080, the next round offers
    // the remaining 41984.
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            // A signal came before any byte was written, so the same bytes are offered again.
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return error == EPIPE ? WriteResult::ReaderGone : WriteResult::Failed;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return WriteResult::Ok;
}

std::string StatsLine(double seconds, const Client& client) {
    const ClientStats& s = client.stats();
    // The fixed text and five counters of up to 20 digits need 174 characters, which leaves room
    // for the time and the slot.
    char line[256];
    // A negative slot means there is none yet, and JSON shows it as null without quotes.
    const std::string slot = client.slot() < 0 ? "null" : std::to_string(client.slot());
    std::snprintf(line, sizeof line,
                  "{\"seconds\":%.3f,\"slot\":%s,\"frames\":%" PRIu64 ",\"pictures\":%" PRIu64
                  ",\"bytes\":%" PRIu64 ",\"ignored\":%" PRIu64 ",\"foreign\":%" PRIu64 "}\n",
                  seconds, slot.c_str(), s.frames, s.pictures, s.bytes, s.ignored, s.foreign);
    return line;
}

// Tells on stderr what a user of a script wants to know about the phase.
void ReportPhase(std::FILE* err, const Client& client, Phase phase) {
    // Failed prints nothing here, because RunCommandLine reports that error itself before it
    // returns 2.
    switch (phase) {
        case Phase::WaitingForSlot:
            std::fprintf(err, "velunor-view: %s: waiting for a free slot\n",
                         client.serverText().c_str());
            break;
        case Phase::Registering:
            std::fprintf(err, "velunor-view: %s: slot %d\n", client.serverText().c_str(),
                         client.slot());
            if (client.receiveBufferTooSmall()) {
                std::fprintf(err,
                             "velunor-view: the receive buffer holds only %d bytes, less than "
                             "one frame; raise net.core.rmem_max\n",
                             client.receiveBufferBytes());
            }
            break;
        case Phase::Retrying:
            std::fprintf(err, "velunor-view: %s; trying again every 2 s\n", client.error().c_str());
            break;
        default:
            break;
    }
}

}  // namespace

int RunCommandLine(const ViewerArgs& args, int outFd, std::FILE* err) {
    ClientOptions options;
    options.host = args.host;
    options.port = args.port;
    options.retryFirstConnect = false;
    Client client(options);

    bool done = false;
    bool snapshotSaved = false;
    WriteResult writeResult = WriteResult::Ok;
    int writeErrno = 0;
    std::uint64_t written = 0;

    client.SetPhaseHandler([&](Phase phase) { ReportPhase(err, client, phase); });
    client.SetFrameHandler([&](const FrameView& frame) {
        // More frames may come before the loop looks at `done`; they must not overwrite the
        // snapshot or exceed the --frames count.
        if (done) {
            return;
        }
        switch (args.mode) {
            case Mode::Snapshot:
                snapshotSaved = SavePicturePng(args.snapshotPath, frame.picture);
                if (!snapshotSaved) {
                    std::fprintf(err, "velunor-view: cannot write %s\n", args.snapshotPath.c_str());
                }
                done = true;
                return;
            case Mode::Raw:
                // Unchanged pictures are neither written nor counted, so in this mode --frames 2
                // means two changed pictures.
                if (!frame.changed) {
                    return;
                }
                writeResult =
                    WriteAll(outFd, frame.picture.data(), frame.picture.size(), writeErrno);
                ++written;
                done = writeResult != WriteResult::Ok || (args.frames && written >= *args.frames);
                return;
            default:
                // Here the limit counts the frames the client received, whether or not the picture
                // changed.
                done = args.frames && client.stats().frames >= *args.frames;
                return;
        }
    });

    if (!client.Start()) {
        std::fprintf(err, "velunor-view: %s\n", client.error().c_str());
        return 2;
    }

    const auto start = Clock::now();
    // Without --seconds the deadline is the clock's largest time, so the check in the loop never
    // ends the run.
    const auto deadline = args.seconds ? start + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(*args.seconds))
                                       : Clock::time_point::max();
    auto nextStats = start + std::chrono::seconds(1);
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    while (!done) {
        // The deadline and the stats time are checked only between polls, so both can be late by
        // the length of one call.
        client.Poll(std::chrono::milliseconds(50));
        if (client.phase() == Phase::Failed) {
            std::fprintf(err, "velunor-view: %s\n", client.error().c_str());
            return 2;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;  // the last line follows below
        }
        if (args.mode == Mode::Stats && now >= nextStats) {
            const std::string line = StatsLine(elapsed(), client);
            writeResult = WriteAll(outFd, line.data(), line.size(), writeErrno);
            done = writeResult != WriteResult::Ok;
            // After a stall (the process was stopped, say) this one line
            // covers the time that passed: the missed seconds are not caught
            // up, and the next line is a second after this one.
            nextStats += std::chrono::seconds(1);
            // A line written at 1.03 s leaves the next due at 2 s, so small delays do not add up.
            // After a stall until 5.4 s the next is due at 6.4 s.
            if (nextStats <= now) {
                nextStats = now + std::chrono::seconds(1);
            }
        }
    }

    // The last line covers the time since the previous one; it is skipped once a write has failed.
    if (args.mode == Mode::Stats && writeResult == WriteResult::Ok) {
        const std::string line = StatsLine(elapsed(), client);
        writeResult = WriteAll(outFd, line.data(), line.size(), writeErrno);
    }
    if (writeResult == WriteResult::Failed) {
        std::fprintf(err, "velunor-view: cannot write to the output: %s\n",
                     std::strerror(writeErrno));
        return 1;
    }
    if (args.mode == Mode::Snapshot && !snapshotSaved) {
        // With `done` unset only the deadline can have ended the loop, so `args.seconds` has a
        // value. Otherwise the frame handler has already reported the failed save.
        if (!done) {
            std::fprintf(err, "velunor-view: no picture arrived within %g s\n", *args.seconds);
        }
        return 1;
    }
    return 0;
}

}  // namespace viewer
