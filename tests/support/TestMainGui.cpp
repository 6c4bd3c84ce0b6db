// main() for test programs with windows: GoogleTest with a QApplication on
// Qt's offscreen platform, the event engine and the window manager, for the
// whole run.
#include <gtest/gtest.h>

#include "platform/qt/widgets/GuiEngineScope.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Offscreen);
    return RUN_ALL_TESTS();
}
