// velunor-demo: the relay with the virtual test camera as its only camera,
// so that it relays its test picture (the --pattern asked for) whether or
// not the machine has real cameras. Options: --pattern bars|ramp, --fps N,
// --help, --version.

#include <cstdio>
#include <string>
#include <vector>

#include "app/DemoCamera.h"
#include "app/DemoOptions.h"
#include "app/RelayApp.h"
#include "platform/media/SystemClasses.h"
#include "platform/qt/widgets/DisplayCheck.h"
#include "platform/qt/widgets/GuiEngineScope.h"
#include "res/ProgramResources.h"

namespace {

// The one application object.
velunor::CRelayApp theApp;

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        velunor::ParseDemoOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "velunor-demo: %s\n%s", error.c_str(), velunor::DemoUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(velunor::DemoUsage().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("velunor-demo %s\n", VELUNOR_VERSION);
        return 0;
    }

    media::RegisterSystemClasses();
    velunor::InstallDemoCamera(*options);
    velunor::RegisterProgramResources();
    // Qt would end the process where no display can be opened: say so plainly.
    if (const std::string reason = qtplat::DisplayUnavailableReason(); !reason.empty()) {
        theApp.ReportNoDisplay(reason.c_str());
        return 1;
    }
    qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Native);
    return afx::AfxWinMain();
}
