// velunor: the relay on the machine's first real camera. Takes no argument,
// reads no environment variable and writes no file.

#include <string>

#include "app/RelayApp.h"
#include "platform/media/SystemClasses.h"
#include "platform/qt/widgets/DisplayCheck.h"
#include "platform/qt/widgets/GuiEngineScope.h"
#include "res/ProgramResources.h"

namespace {

// The one application object.
velunor::CRelayApp theApp;

}  // namespace

int main() {
    media::RegisterSystemClasses();
    velunor::RegisterProgramResources();
    // Qt would end the process where no display can be opened: say so plainly.
    if (const std::string reason = qtplat::DisplayUnavailableReason(); !reason.empty()) {
        theApp.ReportNoDisplay(reason.c_str());
        return 1;
    }
    qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Native);
    return afx::AfxWinMain();
}
