// The main thread and the check that main-thread calls are made on it: the
// thread that installed the event engine (the test's main) is the main
// thread, another one is not, and each checked call made from another
// thread stops the process with a line that names it.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/win/MessageLoop.h"
#include "platform/win/Paint.h"
#include "platform/win/ThreadCheck.h"
#include "platform/win/Window.h"

namespace {

class Quiet : public win::WindowProcedure {
public:
    win::LRESULT WindowProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM) override { return 0; }
};

// Runs `body` on a thread of its own and waits for it.
void OffTheMainThread(const std::function<void()>& body) {
    std::thread other(body);
    other.join();
}

TEST(MainThread, IsTheThreadThatInstalledTheEngine) {
    EXPECT_TRUE(win::IsMainThread());
    bool other = true;
    OffTheMainThread([&] { other = win::IsMainThread(); });
    EXPECT_FALSE(other);
}

TEST(MainThreadDeathTest, MainThreadCallsFromAnotherThreadStopTheProcess) {
    if (!VELUNOR_THREAD_ASSERTS_ACTIVE) {
        GTEST_SKIP() << "the main-thread checks are compiled out of this build";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Quiet procedure;
    const win::HWND window = win::CreateMessageWindow(&procedure);
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* call;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"SetTimer", [&] { win::SetTimer(window, 1, 6, nullptr); }},
        {"KillTimer", [&] { win::KillTimer(window, 1); }},
        {"CreateMessageWindow", [&] { win::CreateMessageWindow(&procedure); }},
        {"CreateWindowObject", [&] { win::CreateWindowObject(win::WindowCreateParams{}); }},
        {"DestroyWindow", [&] { win::DestroyWindow(window); }},
        {"InvalidateRect", [&] { win::InvalidateRect(window, nullptr, win::FALSE); }},
        {"BeginPaint",
         [&] {
             win::PAINTSTRUCT paint{};
             win::BeginPaint(window, &paint);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(OffTheMainThread(c.body),
                     std::string("velunor: ") + c.call + " called off the main thread")
            << c.call;
    }
    win::DestroyWindow(window);
}

}  // namespace
