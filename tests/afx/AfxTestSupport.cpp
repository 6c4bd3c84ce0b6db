/*
 * Lets a test run code from inside a modal loop that is blocking it. Soon queues a callback and
 * posts one WM_USER message; the hidden window's procedure takes one callback per message, in
 * order of queueing.
 */
#include "tests/afx/AfxTestSupport.h"

#include <deque>
#include <stdexcept>

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/Window.h"

namespace afxtest {

namespace {

class SoonWindow final : public win::WindowProcedure {
public:
    SoonWindow() : hwnd(win::CreateMessageWindow(this)) {}
    win::LRESULT WindowProc(win::HWND, win::UINT message, win::WPARAM, win::LPARAM) override {
        if (message == win::WM_USER && !work.empty()) {
            // Taken off the queue before it is called, because the callback may call Soon or run a
            // nested loop that re-enters this procedure.
            std::function<void()> next = std::move(work.front());
            work.pop_front();
            next();
        }
        return 0;
    }
    win::HWND hwnd;
    std::deque<std::function<void()>> work;
};

SoonWindow& Window() {
    static SoonWindow window;
    return window;
}

}  // namespace

QWidget& WidgetOf(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    auto* widget = window == nullptr ? nullptr : dynamic_cast<QWidget*>(window->backend);
    if (widget == nullptr) {
        throw std::runtime_error("the window has no widget");
    }
    return *widget;
}

void Soon(std::function<void()> work) {
    SoonWindow& window = Window();
    window.work.push_back(std::move(work));
    win::PostMessage(window.hwnd, win::WM_USER, 0, 0);
}

}  // namespace afxtest
