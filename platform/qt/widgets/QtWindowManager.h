#pragma once
// The window manager on Qt widgets (see platform/win/WindowManager.h).
// Internal to platform/qt: GuiEngineScope makes and installs it.
//
// Ownership: the manager keeps a guarded pointer to every top-level widget
// it made; on destruction it detaches those still alive from their windows
// and deletes them, so no window keeps a backend that is gone.
//
// Threads: the main thread only.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/win/WindowManager.h"

namespace qtplat {

class QtWindowManager final : public win::WindowManager {
public:
    QtWindowManager() = default;
    ~QtWindowManager() override;
    QtWindowManager(const QtWindowManager&) = delete;
    QtWindowManager& operator=(const QtWindowManager&) = delete;

    void Attach(win::HWND hwnd) override;
    win::DialogBaseUnits MeasureDialogFont(const std::string& fontName, int pointSize,
                                           bool* found) override;
    win::SIZE MeasureText(const std::string& text, const std::string& fontName,
                          int pointSize) override;
    bool RenderText(const std::string& text, const std::string& fontName, int pointSize, int width,
                    int height, win::UINT format, std::vector<std::uint8_t>& coverage,
                    win::RECT& bounds) override;
    void PopupSystemMenu(win::HWND hwnd, win::HMENU menu, win::POINT where) override;
    void BeginMove(win::HWND hwnd) override;

private:
    std::vector<QPointer<QWidget>> tops_;
};

}  // namespace qtplat
