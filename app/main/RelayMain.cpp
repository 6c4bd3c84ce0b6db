// velunor-relay: the relay without a display, for services and small
// machines. The same endpoint, capture graph and frame tick as velunor, on a
// message-only window over an event engine of QtCore alone. Options: see
// app/service/RelayOptions.h and `velunor-relay --help`. Exit status: 0
// after SIGTERM, SIGINT or SIGHUP, 1 when a start step failed, 2 for bad
// options.

#include <cstdio>
#include <string>
#include <vector>

#include "app/service/RelayOptions.h"
#include "app/service/RelayService.h"
#include "net/RelayLog.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceEnum.h"
#include "platform/media/SystemClasses.h"
#include "platform/media/VirtualCamera.h"
#include "platform/qt/engine/QtEngine.h"
#include "platform/win/ConsoleControl.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"

namespace {

// The service's window, for the console control handler.
win::HWND g_serviceWindow = nullptr;

const char* SignalName(win::DWORD ctrlType) {
    switch (ctrlType) {
        case win::CTRL_C_EVENT:
            return "SIGINT";
        case win::CTRL_CLOSE_EVENT:
            return "SIGHUP";
        default:
            return "SIGTERM";
    }
}

// Runs on the main thread from its message loop: the relay closes as the
// main window does when it is closed.
win::BOOL OnStopRequest(win::DWORD ctrlType) {
    if (!velunor::CRelayLog::Quiet()) {
        std::fprintf(stderr, "velunor: stopping (%s)\n", SignalName(ctrlType));
    }
    win::PostMessage(g_serviceWindow, win::WM_CLOSE, 0, 0);
    return win::TRUE;
}

// The message loop until WM_QUIT; its exit code.
int RunMessageLoop() {
    win::MSG msg{};
    while (win::GetMessage(&msg, nullptr, 0, 0) != 0) {
        win::DispatchMessage(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void RegisterCamera(const velunor::RelayOptions& options) {
    media::RegisterSystemClasses();
    if (options.camera == velunor::RelayOptions::Camera::Real) {
        return;
    }
    // The virtual camera alone, so that it is device 1 whatever is plugged in.
    media::SetRealCamerasEnabled(false);
    media::VirtualCameraOptions camera;
    switch (options.camera) {
        case velunor::RelayOptions::Camera::Ramp:
            camera.pattern = media::Pattern::Ramp;
            break;
        case velunor::RelayOptions::Camera::Numbered:
            camera.pattern = media::Pattern::Numbered;
            break;
        default:
            camera.pattern = media::Pattern::Bars;
            break;
    }
    camera.fps = options.fps;
    media::RegisterVirtualCamera(camera);
}

int RunRelay(const velunor::RelayOptions& options) {
    qtplat::KeepOnlySeriousQtMessages();
    qtplat::CoreEngineScope engine;
    RegisterCamera(options);
    // A failure shows as a capture graph that cannot be built.
    const com::HRESULT com = com::CoInitialize(nullptr);

    int status = 1;
    {
        velunor::CRelayService service;
        g_serviceWindow = service.Window();
        // Before the start steps: a stop request while they run is handled
        // as soon as the loop runs, never by the signal's default action.
        win::SetConsoleCtrlHandler(OnStopRequest, win::TRUE);
        if (service.Start(options)) {
            status = RunMessageLoop();
        }
        service.Stop();
        win::SetConsoleCtrlHandler(OnStopRequest, win::FALSE);
        g_serviceWindow = nullptr;
    }
    media::UnregisterVirtualCameras();
    if (com::SUCCEEDED(com)) {
        com::CoUninitialize();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        velunor::ParseRelayOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "velunor-relay: %s\n%s", error.c_str(), velunor::RelayUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(velunor::RelayUsage().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("velunor-relay %s\n", VELUNOR_VERSION);
        return 0;
    }
    velunor::CRelayLog::SetQuiet(options->quiet);
    return RunRelay(*options);
}
