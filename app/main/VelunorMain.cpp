// velunor: the relay on the machine's first real camera. Takes no argument,
// reads no environment variable and writes no file.

#include "app/RelayApp.h"
#include "platform/media/SystemClasses.h"
#include "platform/qt/widgets/GuiEngineScope.h"
#include "res/ProgramResources.h"

namespace {

// The one application object.
velunor::CRelayApp theApp;

}  // namespace

int main() {
    media::RegisterSystemClasses();
    velunor::RegisterProgramResources();
    qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Native);
    return afx::AfxWinMain();
}
