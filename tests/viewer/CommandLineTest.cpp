// The viewer's command line and its window-less modes, run in process
// against a scripted relay on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/viewer/FakeRelay.h"
#include "tools/viewer/lib/CommandLine.h"
#include "tools/viewer/lib/CommandLineRun.h"

using namespace std::chrono_literals;
using viewer::Mode;
using viewer::ParseArgs;
using viewer::ViewerArgs;
using viewertest::FakeRelay;
using viewertest::MakeFrame;

namespace {

// One viewer's relay on a thread: takes the connection, gives slot 0 and,
// once registered, sends the pictures 1, 1, 2, 2, 3, 3, ... every 2 ms
// (each picture twice), for at most ten seconds.
class RelayThread {
public:
    RelayThread() : m_thread([this] { Run(); }) {}
    // The flag ends the loop after at most one more round. The join has to come before the members
    // go, because destroying a running std::thread ends the program.
    ~RelayThread() {
        m_stop = true;
        m_thread.join();
    }
    // Can be read from the test's thread without a lock: the relay sets its port in its
    // constructor, before the thread starts, and does not change it later.
    std::uint16_t port() const { return m_relay.port(); }

    // Pixel (0, 0) of every picture is this color; the rest is the picture's number.
    static constexpr std::uint8_t kCorner[3] = {0xAA, 0xBB, 0xCC};

private:
    void Run() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        int connection = -1;
        std::optional<viewertest::Datagram> registration;
        for (std::uint64_t sent = 0; !m_stop && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(2ms);
            // The first test stops further accepts once a connection exists; without it the next
            // Accept would overwrite the descriptor with -1.
            if (connection < 0 && (connection = m_relay.Accept()) >= 0) {
                FakeRelay::SendBytes(connection, {0xFF, 0xFF, 0x00, 0x00});
            }
            // The viewer repeats its registration until a frame arrives, so the latest one simply
            // replaces the one before.
            if (auto got = m_relay.Receive()) {
                registration = got;
            }
            if (registration) {
                // `sent` counts from the registration on: 0 and 1 give picture 1, 2 and 3 give
                // picture 2. At 510 the sum is 256 and is stored as 0, which still differs from
                // the 255 before it.
                auto frame = MakeFrame(static_cast<std::uint8_t>(1 + sent / 2));
                std::copy(std::begin(kCorner), std::end(kCorner), frame.begin());
                m_relay.SendTo(registration->source, frame);
                ++sent;
            }
        }
        if (connection >= 0) {
            FakeRelay::Close(connection);
        }
    }

    FakeRelay m_relay;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // last: starts when the relay's sockets exist
};

// A file that RunCommandLine writes into and the test reads back.
struct Capture {
    // tmpfile gives a file without a lasting name; it disappears when it is closed.
    Capture() : file(std::tmpfile()) {}
    ~Capture() { std::fclose(file); }
    std::string Text() const {
        // Text written through the FILE may still sit in its buffer, where pread on the descriptor
        // would not see it.
        std::fflush(file);
        std::string text;
        char buffer[65536];
        std::size_t n = 0;
        // Reads at explicit offsets and so leaves the file position, which the writer shares,
        // where it was.
        for (off_t at = 0; (n = pread(fileno(file), buffer, sizeof buffer, at)) > 0; at += n) {
            text.append(buffer, n);
        }
        return text;
    }
    std::FILE* file;
};

// For arguments that must parse. A failure is recorded with the parser's message, and the test
// goes on with default arguments.
ViewerArgs Parse(const std::vector<std::string>& words) {
    std::string error;
    const auto args = ParseArgs(words, error);
    EXPECT_TRUE(args) << error;
    return args.value_or(ViewerArgs{});
}

TEST(ViewerArgs, ParsesHostPortAndModes) {
    // A host alone selects the defaults: the window, port 1000 and scale 3.
    const ViewerArgs window = Parse({"relay.local"});
    EXPECT_EQ(window.mode, Mode::Window);
    EXPECT_EQ(window.host, "relay.local");
    EXPECT_EQ(window.port, 1000);
    EXPECT_EQ(window.scale, 3);

    // Options may stand before the host, as here, or after it, as in the snapshot case below.
    const ViewerArgs raw = Parse({"--raw", "--frames", "300", "10.0.0.5", "4000"});
    EXPECT_EQ(raw.mode, Mode::Raw);
    EXPECT_EQ(raw.port, 4000);
    EXPECT_EQ(raw.frames, 300U);

    const ViewerArgs snapshot = Parse({"h", "--snapshot", "a.png", "--seconds", "2.5"});
    EXPECT_EQ(snapshot.mode, Mode::Snapshot);
    EXPECT_EQ(snapshot.snapshotPath, "a.png");
    EXPECT_EQ(snapshot.seconds, 2.5);

    // --help and --version need no host.
    EXPECT_TRUE(Parse({"--help"}).help);
    const ViewerArgs version = Parse({"--version"});
    EXPECT_TRUE(version.version);
    EXPECT_FALSE(version.help);
}

TEST(ViewerArgs, RejectsBadArguments) {
    // Among these: no host at all, a third positional word, ports just outside 1 to 65535, a
    // number with a letter behind it, two modes at once, an option without its value, and an
    // unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"h", "1000", "extra"},
        {"h", "0"},
        {"h", "65536"},
        {"h", "10x"},
        {"--raw", "--stats", "h"},
        {"--snapshot"},
        {"--seconds", "0", "h"},
        {"--seconds", "-1", "h"},
        {"--frames", "0", "h"},
        {"--scale", "17", "h"},
        {"--what", "h"},
    };
    for (const auto& words : bad) {
        // Fresh for each row, so a message has to come from this very call.
        std::string error;
        EXPECT_FALSE(ParseArgs(words, error)) << ::testing::PrintToString(words);
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, RawWritesEachNewPictureOnce) {
    RelayThread relay;
    Capture out;
    Capture err;
    // `--frames 3` counts the pictures written and not the frames received; each picture arrives
    // twice, yet exactly three are expected in the output.
    const ViewerArgs args = Parse(
        {"--raw", "--frames", "3", "--seconds", "5", "127.0.0.1", std::to_string(relay.port())});
    ASSERT_EQ(viewer::RunCommandLine(args, fileno(out.file), err.file), 0) << err.Text();

    const std::string bytes = out.Text();
    ASSERT_EQ(bytes.size(), 3 * viewer::kPictureBytes);
    // Three different pictures: every picture was sent twice, and written once.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* picture = bytes.data() + i * viewer::kPictureBytes;
        EXPECT_EQ(static_cast<std::uint8_t>(picture[0]), 0xAA);
        // Byte 3 is the first one after the corner color. It and the last byte both hold the
        // picture's number, so the picture was written from start to end.
        EXPECT_EQ(static_cast<std::uint8_t>(picture[3]), picture[viewer::kPictureBytes - 1]);
        if (i > 0) {
            // Looks at the same byte one picture earlier. A step of exactly 1 means that no
            // picture was skipped or written twice.
            EXPECT_EQ(static_cast<std::uint8_t>(picture[3]),
                      static_cast<std::uint8_t>(picture[3 - viewer::kPictureBytes]) + 1);
        }
    }
}

TEST(CommandLine, SnapshotSavesTheFirstPictureUpright) {
    RelayThread relay;
    Capture err;
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("velunor-view-snapshot-" + std::to_string(getpid()) + ".png");
    const ViewerArgs args = Parse(
        {"--snapshot", path.string(), "--seconds", "5", "127.0.0.1", std::to_string(relay.port())});
    // Snapshot mode writes to the path, so it gets no valid output descriptor.
    ASSERT_EQ(viewer::RunCommandLine(args, -1, err.file), 0) << err.Text();

    QImage image(QString::fromStdString(path.string()));
    // The image is in memory by now. Removing the file before the assertions leaves nothing behind
    // when one of them fails.
    std::filesystem::remove(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), viewer::kPictureWidth);
    EXPECT_EQ(image.height(), viewer::kPictureHeight);
    EXPECT_EQ(image.pixel(0, 0), qRgb(0xAA, 0xBB, 0xCC)) << "red, green, blue, top row first";
    // Every pixel but the corner holds the picture's number, so 1 proves that the first picture
    // was saved. In a flipped image the corner color would have left (0, 0).
    EXPECT_EQ(image.pixel(1, 0), qRgb(1, 1, 1));
    EXPECT_EQ(image.pixel(127, 119), qRgb(1, 1, 1));
}

TEST(CommandLine, StatsWritesOneJsonLineASecond) {
    RelayThread relay;
    Capture out;
    Capture err;
    const ViewerArgs args =
        Parse({"--stats", "--seconds", "1.5", "127.0.0.1", std::to_string(relay.port())});
    ASSERT_EQ(viewer::RunCommandLine(args, fileno(out.file), err.file), 0) << err.Text();

    const std::string text = out.Text();
    std::vector<std::string> lines;
    // Collects only lines that end in a newline; an unfinished rest would not be counted.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 2U) << text;  // the one at 1 s and the last one at the stop
    double seconds = 0;
    int slot = -1;
    unsigned long long frames = 0, pictures = 0, bytes = 0, ignored = 0, foreign = 0;
    // All seven values convert only if the keys come in exactly this order and spelling.
    ASSERT_EQ(std::sscanf(lines[1].c_str(),
                          "{\"seconds\":%lf,\"slot\":%d,\"frames\":%llu,\"pictures\":%llu,"
                          "\"bytes\":%llu,\"ignored\":%llu,\"foreign\":%llu}",
                          &seconds, &slot, &frames, &pictures, &bytes, &ignored, &foreign),
              7)
        << lines[1];
    EXPECT_GE(seconds, 1.5);
    EXPECT_EQ(slot, 0);
    // One frame every 2 ms allows at most about 750 in 1.5 s; the low bound leaves room for a slow
    // machine.
    EXPECT_GT(frames, 10U);
    // Each picture is sent twice, so an odd count is half a picture off: 7 frames hold 1, 1, 2, 2,
    // 3, 3, 4, which is 4 pictures against 3.5.
    EXPECT_NEAR(static_cast<double>(pictures), frames / 2.0, 1.0);
    EXPECT_EQ(bytes, frames * viewer::kFrameBytes);
    EXPECT_EQ(ignored, 0U);
    EXPECT_EQ(foreign, 0U);
}

TEST(CommandLine, RefusedConnectionIsOneLineAndStatusTwo) {
    std::uint16_t port = 0;
    {
        // Closed at the end of the block, which leaves a port number with nothing listening on it.
        FakeRelay closed;
        port = closed.port();
    }
    for (const char* mode : {"--raw", "--stats"}) {
        Capture out;
        Capture err;
        const ViewerArgs args = Parse({mode, "127.0.0.1", std::to_string(port)});
        EXPECT_EQ(viewer::RunCommandLine(args, fileno(out.file), err.file), 2);
        // Compares the whole text, so a second line, such as a notice about a retry, would fail
        // the test.
        EXPECT_EQ(err.Text(), "velunor-view: cannot connect to 127.0.0.1:" + std::to_string(port) +
                                  ": Connection refused\n");
        EXPECT_EQ(out.Text(), "");
    }
}

TEST(CommandLine, SnapshotWithoutAPictureFails) {
    FakeRelay silent;  // takes no connection: the viewer waits for a slot
    Capture err;
    const auto path = std::filesystem::temp_directory_path() / "velunor-view-never.png";
    const ViewerArgs args = Parse({"--snapshot", path.string(), "--seconds", "1.2", "127.0.0.1",
                                   std::to_string(silent.port())});
    // Status 1 stands for a run that ended without its picture, apart from the 2 of a refused
    // connection.
    EXPECT_EQ(viewer::RunCommandLine(args, -1, err.file), 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string text = err.Text();
    // Both messages are needed: the first says what the viewer was waiting for, the second that
    // the time ran out.
    EXPECT_NE(text.find("waiting for a free slot"), std::string::npos) << text;
    EXPECT_NE(text.find("no picture arrived within 1.2 s"), std::string::npos) << text;
}

}  // namespace
