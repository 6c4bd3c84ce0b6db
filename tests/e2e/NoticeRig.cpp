// velunor-notice-rig: the program itself (the same application object, the
// same main window) on a scripted V4L2 camera in place of the machine's, so
// the real windows can be seen under Xvfb in the cases a machine without a
// camera cannot show: a camera held by another program, and a camera that
// is unplugged and plugged in again.
//
//   velunor-notice-rig busy    the camera refuses its buffers with EBUSY
//   velunor-notice-rig small   the camera offers only 160 x 120
//   velunor-notice-rig lost    a camera delivering 30 pictures a second;
//                              reading "unplug" on stdin pulls its cable,
//                              "replug" plugs the same camera in again as
//                              the next device number
//
// Threads: the main thread runs the program; one thread feeds the camera
// its frames and another reads stdin. Both end when the program does.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/RelayApp.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/v4l2/V4l2Device.h"
#include "platform/qt/widgets/DisplayCheck.h"
#include "platform/qt/widgets/GuiEngineScope.h"
#include "res/ProgramResources.h"
#include "tests/v4l2/FakeV4l2Device.h"

namespace {

velunor::CRelayApp theApp;

std::shared_ptr<fake::FakeCamera> MakeCamera() {
    auto camera = std::make_shared<fake::FakeCamera>("Velunor Rig Camera");
    camera->busInfo = "usb-0000:00:14.0-2";
    return camera;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "busy" && mode != "small" && mode != "lost") {
        std::fprintf(stderr, "usage: velunor-notice-rig busy|small|lost\n");
        return 2;
    }
    auto source = std::make_shared<fake::FakeSource>();
    std::mutex cameraLock;  // guards camera and number
    auto camera = source->Add("video0", MakeCamera());
    int number = 0;
    camera->requestBuffersError = mode == "busy" ? EBUSY : 0;
    if (mode == "small") {
        camera->sizes = {{160, 160, 0, 120, 120, 0}};
        camera->grantable = {{160, 120}};
    }

    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            std::shared_ptr<fake::FakeCamera> current;
            {
                std::lock_guard guard(cameraLock);
                current = camera;
            }
            if (current->Snapshot().streaming) {
                current->PushFrames(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    // Detached: it may wait on stdin for ever; it only touches what lives
    // until exit.
    std::thread([&, source] {
        for (std::string line; std::getline(std::cin, line);) {
            std::lock_guard guard(cameraLock);
            if (line == "unplug") {
                camera->Unplug();
                source->Remove("video" + std::to_string(number));
            } else if (line == "replug") {
                ++number;
                camera = source->Add("video" + std::to_string(number), MakeCamera());
            }
        }
    }).detach();

    media::RegisterSystemClasses();
    media::SetV4l2DeviceSource(source);
    velunor::RegisterProgramResources();
    if (const std::string reason = qtplat::DisplayUnavailableReason(); !reason.empty()) {
        theApp.ReportNoDisplay(reason.c_str());
        std::_Exit(1);
    }
    int status = 0;
    {
        qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Native);
        status = afx::AfxWinMain();
    }
    done = true;
    feeder.join();
    std::fflush(stdout);
    std::_Exit(status);  // the stdin reader may still wait
}
