#pragma once
// The widgets that show windows and controls. Internal to platform/qt.
//
// Each widget is the backend of one window object (WindowObject::backend):
// it shows what the window layer holds (text, enabled, icon, surface) and
// turns input the program must see into posted messages: a click on a
// button is WM_COMMAND to its dialog; Enter, Esc, Tab, Shift+Tab and F1 are
// WM_KEYDOWN for the dialog manager; the close box and Alt+F4 are
// WM_SYSCOMMAND SC_CLOSE; a right click and Alt+Space are WM_CONTEXTMENU
// (the system menu). Typing and selecting in a field stay in Qt and are
// copied back to the window object.
//
// Ownership: a dialog's widget is a top-level QWidget with no Qt parent; its
// controls' widgets are its Qt children. When a window is destroyed its
// widget forgets the window, hides and is deleted later by Qt.
//
// Threads: the main thread only.

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <deque>
#include <memory>

#include "platform/win/Window.h"
#include "platform/win/internal/WindowObject.h"

namespace qtplat {

// The window a widget shows.
class WindowLink : public win::WindowBackend {
public:
    explicit WindowLink(win::HWND hwnd) : hwnd_(hwnd) {}
    win::HWND Hwnd() const { return hwnd_; }
    win::WindowObject* Window() const { return win::FindWindowObject(hwnd_); }
    void WindowDestroyed() override;

protected:
    virtual QWidget* Widget() = 0;
    win::HWND hwnd_;
};

// Turns the dialog manager's keys into posted messages for the widget's
// window. Installed on every widget of a dialog.
//
// Keys come in batches when the main thread is busy; the posted ones are
// handled only when the message loop runs, while Qt hands the others (the
// typing) to the focused control at once. So a key typed after a Tab,
// before the posted Tab has moved the focus, waits in the message queue too
// (a message of this filter's own window) and goes to the control that has
// the focus then: the controls get the keys in the order they were typed.
class KeyFilter : public QObject, public win::WindowProcedure {
public:
    explicit KeyFilter(QObject* parent);
    ~KeyFilter() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override;

private:
    // Posts `message` for `hwnd`, and then this filter's note that it is handled.
    void Post(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

    win::HWND queue_;      // this filter's message window
    int queued_ = 0;       // keys in the message queue: posted, or waiting to be typed
    bool typing_ = false;  // a waiting key is being handed on
    std::deque<std::unique_ptr<QKeyEvent>> waiting_;  // in the order typed
};

// Paints the part `region` (a paint event's) of a window surface into a
// widget, on this thread only.
void PaintSurface(QWidget* widget, const win::Surface& surface, const QRegion& region);

class DialogWidget final : public QWidget, public WindowLink {
public:
    DialogWidget(win::HWND hwnd, const QFont& font);
    void SurfaceChanged() override { update(); }
    void StateChanged(win::WindowChange change) override;

protected:
    QWidget* Widget() override { return this; }
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
};

class EditWidget final : public QLineEdit, public WindowLink {
public:
    EditWidget(win::HWND hwnd, QWidget* parent);
    void SurfaceChanged() override {}
    void StateChanged(win::WindowChange change) override;

protected:
    QWidget* Widget() override { return this; }
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void CopySelectionBack();
    bool syncing_ = false;  // set while the widget follows the window object
};

class ButtonWidget final : public QPushButton, public WindowLink {
public:
    ButtonWidget(win::HWND hwnd, QWidget* parent);
    void SurfaceChanged() override {}
    void StateChanged(win::WindowChange change) override;

protected:
    QWidget* Widget() override { return this; }
    void focusInEvent(QFocusEvent* event) override;
};

class StaticWidget final : public QWidget, public WindowLink {
public:
    StaticWidget(win::HWND hwnd, QWidget* parent);
    void SurfaceChanged() override { update(); }
    void StateChanged(win::WindowChange change) override;

protected:
    QWidget* Widget() override { return this; }
    void paintEvent(QPaintEvent* event) override;
};

// Makes the widgets of a top-level window and its children and attaches
// them as their backends; returns the top-level widget.
DialogWidget* MakeWidgets(win::HWND hwnd);

}  // namespace qtplat
