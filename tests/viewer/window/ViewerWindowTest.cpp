// The viewer's window, headless: a long status line is elided and leaves
// the window's size alone; a small window scales the picture down and keeps
// the status line whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/viewer/FakeRelay.h"
#include "tools/viewer/app/ViewerWindow.h"

using namespace std::chrono_literals;

namespace {

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A viewer window whose client keeps being refused: its status line then
// carries the longest text the viewer shows.
class RefusedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint16_t port = 0;
        {
            viewertest::FakeRelay closed;
            port = closed.port();
        }
        viewer::ClientOptions options;
        options.host = "127.0.0.1";
        options.port = port;
        options.retryFirstConnect = true;
        options.reconnectInterval = 100ms;
        client = std::make_unique<viewer::ClientThread>(options);
        ASSERT_TRUE(client->Start());
        window = std::make_unique<viewer::ViewerWindow>(
            *client, QStringLiteral("127.0.0.1:%1").arg(port), 3);
        window->show();
    }
    void TearDown() override {
        window.reset();
        client->Stop();
    }

    std::unique_ptr<viewer::ClientThread> client;
    std::unique_ptr<viewer::ViewerWindow> window;
};

TEST_F(RefusedWindow, ALongStatusLineIsElidedAndTheWindowKeepsItsSize) {
    const QSize before = window->size();
    ASSERT_TRUE(RunUntil([&] { return window->status().text().contains("trying again"); }));
    RunUntil([] { return false; }, 100ms);  // layouts and paints settle

    EXPECT_EQ(window->size(), before);
    const auto& status = window->status();
    EXPECT_GT(status.fontMetrics().horizontalAdvance(status.text()), status.width())
        << "the text is longer than the line: " << status.text().toStdString();
    const QString shown = status.ShownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(status.fontMetrics().horizontalAdvance(shown), status.width());
    EXPECT_EQ(status.toolTip(), status.text()) << "the whole text is the tool tip";
}

TEST_F(RefusedWindow, ASmallWindowScalesThePictureDownAndKeepsTheStatusLine) {
    window->resize(10, 10);  // smaller than anyone could use
    RunUntil([] { return false; }, 100ms);

    const QSize minimum = window->minimumSize();
    EXPECT_EQ(window->size(), minimum);
    // Smaller than the picture, but room for half of it and one line.
    EXPECT_LT(minimum.width(), viewer::kPictureWidth);
    EXPECT_LT(minimum.height(), viewer::kPictureHeight);
    const QRect view = window->view().geometry();
    EXPECT_GE(view.width(), viewer::kMinimumViewWidth);
    EXPECT_GE(view.height(), viewer::kMinimumViewHeight);
    const QRect picture = viewer::PictureRect(view.size());
    EXPECT_FALSE(picture.isEmpty());
    EXPECT_TRUE(QRect(QPoint(0, 0), view.size()).contains(picture)) << "the picture is not cut";
    const QRect status = window->status().geometry();
    EXPECT_TRUE(window->rect().contains(status)) << "the status line is not cut";
    EXPECT_EQ(status.height(), window->status().sizeHint().height());
}

struct PlaceCase {
    QSize area;
    QRect place;
};

TEST(PictureRect, WholeFactorsUpAndTheShapeKeptDown) {
    const PlaceCase cases[] = {
        {{128, 120}, {0, 0, 128, 120}},     // exactly the picture
        {{384, 360}, {0, 0, 384, 360}},     // 3x
        {{400, 370}, {8, 5, 384, 360}},     // still 3x, centred
        {{300, 500}, {22, 130, 256, 240}},  // the narrow side decides
        {{64, 60}, {0, 0, 64, 60}},         // half size
        {{100, 60}, {18, 0, 64, 60}},       // height-bound below the picture
        {{64, 100}, {0, 20, 64, 60}},       // width-bound below the picture
        {{0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(viewer::PictureRect(c.area), c.place)
            << c.area.width() << " x " << c.area.height();
    }
}

}  // namespace
