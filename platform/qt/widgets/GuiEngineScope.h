#pragma once
// The GUI for programs and tests with windows: makes a QApplication when
// none exists, a QtEngine installed as the process's event engine, and the
// window manager that shows windows as Qt widgets, installed for the
// scope's life. Qt-free header.
//
// Threads: made and destroyed on the main thread.

#include <memory>

namespace qtplat {

class GuiEngineScope {
public:
    enum class Display {
        Native,     // the platform Qt picks (the real display)
        Offscreen,  // Qt's offscreen platform (headless tests)
    };

    explicit GuiEngineScope(Display display = Display::Native);
    ~GuiEngineScope();
    GuiEngineScope(const GuiEngineScope&) = delete;
    GuiEngineScope& operator=(const GuiEngineScope&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qtplat
