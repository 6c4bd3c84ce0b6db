#pragma once
// A message-only window that keeps every message it gets, for tests that
// watch the socket layer's notifications.

#include <vector>

#include "platform/win/Types.h"
#include "platform/win/Window.h"

namespace peers {

class RecordingWindow : public win::WindowProcedure {
public:
    RecordingWindow() : hwnd_(win::CreateMessageWindow(this)) {}
    ~RecordingWindow() override { win::DestroyWindow(hwnd_); }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override {
        messages_.push_back(win::MSG{hwnd, message, wParam, lParam});
        return 0;
    }

    win::HWND Handle() const { return hwnd_; }
    std::vector<win::MSG>& Messages() { return messages_; }

private:
    win::HWND hwnd_;
    std::vector<win::MSG> messages_;
};

}  // namespace peers
