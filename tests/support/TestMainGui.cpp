// main() for test programs with windows: GoogleTest with a QApplication on
// Qt's offscreen platform, the event engine and the window manager, for the
// whole run.
#include <gtest/gtest.h>

#include "platform/qt/widgets/GuiEngineScope.h"

// ThreadSanitizer cannot see how Qt's raster painter hands work to its
// pooled threads and waits for them (Qt is not built with the sanitizer),
// so it reports the window surfaces the painter reads there, and the pool's
// own bookkeeping, as racing with the main thread. Reports with a Qt frame
// are left out; the program's threads (the main thread's ticks and socket
// events, the capture streaming thread) run no Qt code in these tests, so
// their races still count. Only a sanitized build looks for this function,
// and it must be in the program itself, as it is here with main().
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Gui.so.6\nrace:libQt6Core.so.6\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qtplat::GuiEngineScope gui(qtplat::GuiEngineScope::Display::Offscreen);
    return RUN_ALL_TESTS();
}
