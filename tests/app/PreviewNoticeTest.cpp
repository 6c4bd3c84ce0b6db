// What the operator sees when the window has no picture to show: a notice
// on the preview, in Japanese, for a camera that another program holds or
// that cannot be opened, and for a camera that is lost (black to the
// viewers meanwhile, their slots kept) until it is back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <vector>

#include "app/PreviewNotice.h"
#include "platform/media/DeviceEnum.h"
#include "platform/win/Pump.h"
#include "tests/app/MainWindowRig.h"
#include "tests/v4l2/FakeV4l2Device.h"

namespace {

using namespace apptest;
using velunor::PreviewNotice;

// Fake V4L2 cameras as the only video devices, for one test (made after the
// rig's environment, which hides the real ones).
class FakeCameras {
public:
    // The fake source is set before cameras are enabled, and the destructor undoes the two in
    // reverse. Between these calls cameras are never enabled without the fakes in place.
    FakeCameras() : source(std::make_shared<fake::FakeSource>()) {
        media::SetV4l2DeviceSource(source);
        media::SetRealCamerasEnabled(true);
    }
    ~FakeCameras() {
        media::SetRealCamerasEnabled(false);
        media::SetV4l2DeviceSource(nullptr);
    }
    // Each camera gets the same name and bus position whatever its node, so one added later under
    // another node can pass for the same camera plugged in again. The caller keeps the returned
    // camera to set its errors and push its frames.
    std::shared_ptr<fake::FakeCamera> Add(const std::string& node) {
        auto camera = std::make_shared<fake::FakeCamera>("Desk Cam");
        camera->busInfo = "usb-0000:00:14.0-3";
        return source->Add(node, camera);
    }
    std::shared_ptr<fake::FakeSource> source;
};

// NextFrame returns an empty frame when it times out, and all_of is true for an empty range.
// Without the first test a missing frame would count as a black one.
bool AllZero(const std::vector<std::uint8_t>& frame) {
    return !frame.empty() &&
           std::all_of(frame.begin(), frame.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(PreviewNotice, TextsAreTheProgramsJapaneseStrings) {
    // Only the texts are asked for, so no window is made. The port number is passed each time but
    // shows up in the PortUnavailable text alone.
    ProgramEnvironment env({.camera = false});
    EXPECT_EQ(velunor::NoticeText(PreviewNotice::NoCamera, 1000), "カメラが見つかりません");
    EXPECT_EQ(velunor::NoticeText(PreviewNotice::CameraInUse, 1000),
              "カメラは他のプログラムが使用中です");
    EXPECT_EQ(velunor::NoticeText(PreviewNotice::PortUnavailable, 1000),
              "ポート 1000 を\n開けません");
    EXPECT_EQ(velunor::NoticeText(PreviewNotice::CameraLost, 1000),
              "カメラが切断されました\n再接続を待っています");
    EXPECT_EQ(velunor::NoticeText(PreviewNotice::None, 1000), "");
}

struct CameraCase {
    const char* name;
    // The errno value that the fake camera is given as its buffer request error.
    int requestBuffersError;
    PreviewNotice notice;
    const char* line;
};

TEST(PreviewNotice, ACameraThatDoesNotStartIsNamedOnThePreview) {
    const CameraCase cases[] = {
        {"held by another program", EBUSY, PreviewNotice::CameraInUse,
         "velunor: cannot build the capture graph"},
        {"cannot start", ENOMEM, PreviewNotice::CameraFailed,
         "velunor: cannot build the capture graph"},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig must come before the cameras: its environment hides the real ones, and
        // FakeCameras then enables the fakes. They are also torn down in the opposite order.
        MainWindowRig rig({.camera = false});
        FakeCameras cameras;
        auto camera = cameras.Add("video0");
        camera->requestBuffersError = c.requestBuffersError;
        bool shows = false;
        bool timerWasSet = true;
        const auto errors = StderrOf([&] {
            rig.Run([&](win::HWND d) {
                win::PumpFor(100ms);
                shows = ShowsNotice(rig.Preview());
                // KillTimer fails when the window has no timer 0, which shows that the ticks were
                // never started.
                timerWasSet = win::KillTimer(d, 0) != win::FALSE;
                Key(d, Qt::Key_Escape);
            });
        });
        EXPECT_EQ(rig.dlg.m_notice, c.notice);
        EXPECT_TRUE(shows);
        EXPECT_FALSE(timerWasSet) << "idle";
        // Compares the whole list, so a second line from the program would fail the test as well.
        EXPECT_EQ(errors, std::vector<std::string>{c.line}) << "the stderr line as it was";
    }
}

TEST(PreviewNotice, ACameraSmallerThanThePictureInEverySizeIsNamed) {
    MainWindowRig rig({.camera = false});
    FakeCameras cameras;
    auto camera = cameras.Add("video0");
    camera->sizes = {{160, 160, 0, 120, 120, 0}};
    // (Not `= {{160, 120}}`: GCC 14's ASan build takes the one-element
    // list's copy for an access out of its bounds, -Warray-bounds.)
    camera->grantable = std::vector<fake::Size>(1, fake::Size{160, 120});
    camera->PushFrames(2);
    testkit::LoopbackViewer viewer;
    bool shows = false;
    int datagrams = -1;
    const auto errors = StderrOf([&] {
        rig.Run([&](win::HWND d) {
            viewer.Join(rig.port);
            win::PumpFor(200ms);
            datagrams = viewer.Drain();
            shows = ShowsNotice(rig.Preview());
            Key(d, Qt::Key_Escape);
        });
    });
    EXPECT_EQ(rig.dlg.m_notice, PreviewNotice::CameraTooSmall);
    EXPECT_TRUE(shows);
    EXPECT_EQ(datagrams, 0) << "nothing to relay";
    EXPECT_TRUE(std::none_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.rfind("velunor: camera", 0) == 0 || line.rfind("velunor: cannot", 0) == 0;
    }));
}

TEST(PreviewNotice, NoticesDifferByTheirText) {
    // No camera, and a camera in use: each reason draws a picture of its
    // own (the text is really drawn, not just the black).
    std::vector<std::vector<std::uint32_t>> pictures;
    // Each pass has a window and cameras of its own, so nothing drawn for the first notice can
    // remain in the second picture.
    for (const bool busy : {false, true}) {
        MainWindowRig rig({.camera = false});
        FakeCameras cameras;
        if (busy) {
            cameras.Add("video0")->requestBuffersError = EBUSY;
        }
        std::vector<std::uint32_t> pixels;
        StderrOf([&] {
            rig.Run([&](win::HWND d) {
                win::WindowObject* preview = win::FindWindowObject(rig.Preview());
                // Without a preview the loop does not run and the list stays empty, which the
                // ASSERT after the loop catches.
                for (int y = 0; preview != nullptr && y < preview->surface.Height(); ++y) {
                    for (int x = 0; x < preview->surface.Width(); ++x) {
                        pixels.push_back(preview->surface.Pixel(x, y));
                    }
                }
                Key(d, Qt::Key_Escape);
            });
        });
        pictures.push_back(pixels);
    }
    ASSERT_FALSE(pictures[0].empty());
    // Equal sizes make sure that the difference checked next lies in the pixels and not in the
    // number of them.
    EXPECT_EQ(pictures[0].size(), pictures[1].size());
    EXPECT_NE(pictures[0], pictures[1]);
}

TEST(PreviewNotice, ALostCameraIsNamedAndBlackIsSentUntilItIsBack) {
    // The fake's picture 2 at preview pixel (10, 5): picture pixel (52, 10).
    constexpr std::uint32_t kLastPicturePixel = 0x00340A02u;
    MainWindowRig rig({.camera = false});
    FakeCameras cameras;
    auto camera = cameras.Add("video0");
    camera->PushFrames(3);
    testkit::LoopbackViewer viewer;
    bool joined = false;
    bool pictureFirst = false;
    bool noticeAtFirst = true;
    bool lost = false;
    bool showsLost = false;
    bool blackSent = false;
    int framesWhileLost = 0;
    bool back = false;
    bool pictureAgain = false;
    bool noticeGone = false;
    std::uint32_t previewPixel = 0;
    const auto errors = StderrOf([&] {
        rig.Run([&](win::HWND d) {
            joined = viewer.Join(rig.port);
            pictureFirst = !MainWindowRig::FirstPictureFrame(viewer).empty();
            noticeAtFirst = ShowsNotice(rig.Preview());

            camera->Unplug();
            cameras.source->Remove("video0");
            lost = win::PumpUntil([&] { return rig.dlg.m_notice == PreviewNotice::CameraLost; },
                                  2000ms);
            win::PumpFor(50ms);
            showsLost = ShowsNotice(rig.Preview());
            viewer.Drain();
            blackSent = AllZero(MainWindowRig::NextFrame(viewer));
            // The ticks go on and the viewer keeps its slot.
            const auto until = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < until) {
                const auto frame = MainWindowRig::NextFrame(viewer, 100ms);
                framesWhileLost += AllZero(frame) ? 1 : 0;
            }
            showsLost = showsLost && ShowsNotice(rig.Preview());

            // Back, under another device number.
            auto again = cameras.Add("video3");
            again->PushFrames(3);
            back = win::PumpUntil([&] { return rig.dlg.m_notice == PreviewNotice::None; }, 2000ms);
            pictureAgain = !MainWindowRig::FirstPictureFrame(viewer).empty();
            // The last of the three pictures reaches the preview (a loaded
            // machine may take longer than a tick or two for it).
            win::PumpUntil([&] { return PixelAt(rig.Preview(), 10, 5) == kLastPicturePixel; },
                           2000ms);
            noticeGone = !ShowsNotice(rig.Preview());
            previewPixel = PixelAt(rig.Preview(), 10, 5);
            Key(d, Qt::Key_Escape);
        });
    });
    EXPECT_TRUE(joined);
    EXPECT_TRUE(pictureFirst);
    EXPECT_FALSE(noticeAtFirst);
    EXPECT_TRUE(lost);
    EXPECT_TRUE(showsLost);
    EXPECT_TRUE(blackSent) << "black, not the last picture";
    EXPECT_GE(framesWhileLost, 3);
    EXPECT_TRUE(back);
    EXPECT_TRUE(pictureAgain);
    EXPECT_TRUE(noticeGone);
    EXPECT_EQ(previewPixel, kLastPicturePixel);
    std::vector<std::string> cameraLines;
    std::copy_if(errors.begin(), errors.end(), std::back_inserter(cameraLines),
                 [](const std::string& line) { return line.rfind("velunor: camera", 0) == 0; });
    EXPECT_EQ(cameraLines, (std::vector<std::string>{"velunor: camera lost: Desk Cam",
                                                     "velunor: camera back: Desk Cam"}));
}

}  // namespace
