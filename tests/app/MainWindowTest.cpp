// The main window at work: its system menu, caption, icons and sizes, the
// frames it relays and previews, the about box over it, and what closes it.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QRegion>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Controls.h"
#include "platform/win/Menu.h"
#include "platform/win/Paint.h"
#include "platform/win/Resources.h"
#include "platform/win/WindowState.h"
#include "platform/win/WindowText.h"
#include "platform/win/internal/WindowObject.h"
#include "res/ProgramResources.h"
#include "tests/app/MainWindowRig.h"
#include "tests/app/SystemSockets.h"

namespace {

using namespace apptest;
using velunor::IDM_ABOUTBOX;

// WhenDialog gets this title to find the box. Unlike the text of the menu entry, it has no space
// after the program's name.
constexpr const char* kAboutTitle = "Velunorのﾊﾞｰｼﾞｮﾝ情報";

// An unknown handle gives an empty rectangle, so a missing control fails the size checks instead
// of crashing the test.
win::RECT RectOf(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    return window != nullptr ? window->rect : win::RECT{};
}

// The entries are copied out while the window is up, because its handle is null once Run has
// returned. The checks then work on the copy.
TEST(MainWindow, SystemMenuEndsWithASeparatorAndTheAboutEntry) {
    MainWindowRig rig;
    std::vector<win::MenuEntry> entries;
    rig.Run([&](win::HWND d) {
        win::GetMenuEntries(win::GetSystemMenu(d, win::FALSE), &entries);
        Key(d, Qt::Key_Escape);
    });
    // This must stop the test when it fails: the index size() - 2 below would wrap around on a
    // list of fewer than two entries.
    ASSERT_GE(entries.size(), 3u) << "the platform's own entries come first";
    const win::MenuEntry& separator = entries[entries.size() - 2];
    const win::MenuEntry& about = entries.back();
    EXPECT_NE(separator.flags & win::MF_SEPARATOR, 0u);
    EXPECT_EQ(about.flags & win::MF_SEPARATOR, 0u);
    EXPECT_EQ(about.id, IDM_ABOUTBOX);
    EXPECT_EQ(about.text, "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)...");
    // Written as i + 2 < size() so that nothing is subtracted from an unsigned size. With nine
    // entries it looks at 0 to 6 and leaves out the separator and the about entry.
    for (std::size_t i = 0; i + 2 < entries.size(); ++i) {
        EXPECT_NE(entries[i].id, IDM_ABOUTBOX) << "one about entry only";
    }
}

// Without the string of the about entry the system menu gets nothing: no
// separator and no entry.
TEST(MainWindow, WithoutTheAboutStringTheSystemMenuGetsNothing) {
    // The rig comes first and the table is swapped before Run, so the window is created with the
    // copy that has no strings. Everything else in the copy, such as the dialogs and icons, is as
    // the program has it.
    MainWindowRig rig;
    win::ResourceTable withoutString = velunor::ProgramResources();
    withoutString.strings.clear();
    win::RegisterResources(&withoutString);
    std::vector<win::MenuEntry> entries;
    rig.Run([&](win::HWND d) {
        win::GetMenuEntries(win::GetSystemMenu(d, win::FALSE), &entries);
        Key(d, Qt::Key_Escape);
    });
    // The program's own table goes back before the first ASSERT, which may leave the test early.
    // The table registered above is a local and must not stay registered after the test ends.
    velunor::RegisterProgramResources();
    ASSERT_FALSE(entries.empty());
    for (const win::MenuEntry& entry : entries) {
        EXPECT_EQ(entry.flags & win::MF_SEPARATOR, 0u);
        EXPECT_NE(entry.id, IDM_ABOUTBOX);
    }
}

// Everything that needs a live window is read inside Run; the comparisons follow once it has
// closed. The icon handles are compared directly, so this also relies on LoadIcon giving the same
// handle for the same resource each time.
TEST(MainWindow, CaptionIconsAndSizesInPixels) {
    MainWindowRig rig;
    std::string caption;
    win::HICON big = nullptr;
    win::HICON small = nullptr;
    win::RECT client{};
    win::RECT preview{};
    win::DWORD exStyle = 0;
    rig.Run([&](win::HWND d) {
        caption = win::GetWindowTextString(d);
        big = reinterpret_cast<win::HICON>(win::SendMessage(d, win::WM_GETICON, win::ICON_BIG, 0));
        small =
            reinterpret_cast<win::HICON>(win::SendMessage(d, win::WM_GETICON, win::ICON_SMALL, 0));
        win::GetClientRect(d, &client);
        preview = RectOf(rig.Preview());
        exStyle = win::FindWindowObject(d)->exStyle;
        Key(d, Qt::Key_Escape);
    });
    EXPECT_EQ(caption, "Velunor");
    const win::HICON mainframe = win::LoadIcon(win::GetModuleResources(), velunor::IDR_MAINFRAME);
    ASSERT_NE(mainframe, nullptr);
    EXPECT_EQ(big, mainframe);
    EXPECT_EQ(small, mainframe);
    EXPECT_EQ(rig.dlg.m_hIcon, mainframe);
    const win::IconImage* image = win::GetIconImage(mainframe);
    ASSERT_NE(image, nullptr);
    // The handle alone would not show that the right picture was registered, so its pixels are
    // compared with the program's image too.
    EXPECT_EQ(image->pixels, velunor::MainFrameIconImage().pixels);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 32);

    // 87 x 97 and 7, 7, 73 x 78 dialog units at base units 7 x 13.
    EXPECT_EQ(client.right - client.left, 152);
    // A horizontal unit is a quarter of 7 pixels and a vertical one an eighth of 13, rounded to
    // the nearest pixel: 87 * 7 / 4 = 152.25 gives 152, and 97 * 13 / 8 = 157.625 gives 158.
    EXPECT_EQ(client.bottom - client.top, 158);
    EXPECT_EQ(preview.left, 12);
    EXPECT_EQ(preview.top, 11);
    // The control's size rounds up where its position rounds down: 73 * 7 / 4 = 127.75 gives 128
    // and 78 * 13 / 8 = 126.75 gives 127, while 7 * 7 / 4 = 12.25 gives 12.
    EXPECT_EQ(preview.right - preview.left, 128);
    EXPECT_EQ(preview.bottom - preview.top, 127);
    EXPECT_NE(exStyle & win::WS_EX_APPWINDOW, 0u);
}

// The ramp's crop in one frame datagram and in the preview control.
TEST(MainWindow, ViewersGetTheFramesAndThePreviewShowsThem) {
    MainWindowRig rig;
    std::vector<std::uint8_t> frame;
    bool joined = false;
    win::HWND preview = nullptr;
    std::vector<std::uint32_t> shown;
    rig.Run([&](win::HWND d) {
        testkit::LoopbackViewer viewer;
        joined = viewer.Join(rig.port);
        // Waits for a frame that is not all zeros, since frames sent before the camera's first
        // sample would fail the ramp checks.
        frame = MainWindowRig::FirstPictureFrame(viewer);
        // One more tick paints what the next frame holds.
        MainWindowRig::NextFrame(viewer);
        preview = rig.Preview();
        // Steps of 17 and 9 sample 8 rows and 15 columns, 120 pixels in all, and reach the last
        // row, 119. The check after Run must walk the same steps in the same order, because it
        // pairs the samples by position only.
        for (int k = 0; k < 120; k += 17) {
            for (int m = 0; m < 128; m += 9) {
                shown.push_back(PixelAt(preview, m, k));
            }
        }
        Key(d, Qt::Key_Escape);
    });
    ASSERT_TRUE(joined);
    ASSERT_EQ(frame.size(), 49152u);
    // Red and green depend on the column and the row, but blue is one value for the whole frame.
    // It is taken from the first pixel, and every other pixel must agree, which a frame mixed from
    // two pictures would not.
    const std::uint8_t blue = frame[2];
    for (int k = 0; k < 120; ++k) {
        for (int m = 0; m < 128; ++m) {
            // A row is 128 pixels of 3 bytes, 384 in all, in the order red, green, blue. Pixel m =
            // 2 of row k = 1 starts at 384 + 6 = 390.
            const std::size_t at =
                384u * static_cast<std::size_t>(k) + 3u * static_cast<std::size_t>(m);
            ASSERT_EQ(frame[at], RampRed(m)) << m << ", " << k;
            ASSERT_EQ(frame[at + 1], RampGreen(k)) << m << ", " << k;
            ASSERT_EQ(frame[at + 2], blue) << "one frame, one blue";
        }
    }
    // The 120 picture rows end at 384 * 120 = 46080. The 3072 bytes left, room for 8 more rows,
    // must be zero.
    EXPECT_TRUE(
        std::all_of(frame.begin() + 46080, frame.end(), [](std::uint8_t b) { return b == 0; }));
    std::size_t i = 0;
    for (int k = 0; k < 120; k += 17) {
        for (int m = 0; m < 128; m += 9) {
            // Blue is not compared here: the preview was read at least one frame after the
            // datagram was kept, so it may show a later picture. Red and green are the same in
            // each.
            const std::uint32_t rgb = shown[i++];
            EXPECT_EQ((rgb >> 16) & 0xFF, RampRed(m)) << "preview " << m << ", " << k;
            EXPECT_EQ((rgb >> 8) & 0xFF, RampGreen(k)) << "preview " << m << ", " << k;
        }
    }
}

// Minimised, the window paints the program icon in the middle of its client
// area, and offers it as the icon to drag.
TEST(MainWindow, MinimisedItPaintsTheIconCentredAndDragsIt) {
    MainWindowRig rig;
    std::uint32_t iconPixel = 0;
    std::uint32_t cornerPixel = 0;
    // Starts different from cornerPixel, so the comparison of the two fails if the code inside Run
    // never gets to read them.
    std::uint32_t background = 1;
    win::HICON dragIcon = nullptr;
    rig.Run([&](win::HWND d) {
        win::ShowWindow(d, win::SW_MINIMIZE);
        win::InvalidateRect(d, nullptr, win::TRUE);
        // The paint happens in the message loop, so the loop has to run before the pixels are
        // read.
        win::PumpFor(50ms);
        // (152 - 32 + 1) / 2 = 60 and (158 - 32 + 1) / 2 = 63: the icon's top
        // left; its lens (a cyan pixel of the picture) sits at 12, 21 in it.
        iconPixel = PixelAt(d, 60 + 12, 63 + 21);
        cornerPixel = PixelAt(d, 60, 63);
        background = PixelAt(d, 0, 0);
        dragIcon = reinterpret_cast<win::HICON>(win::SendMessage(d, win::WM_QUERYDRAGICON, 0, 0));
        win::ShowWindow(d, win::SW_RESTORE);
        Key(d, Qt::Key_Escape);
    });
    const win::IconImage image = velunor::MainFrameIconImage();
    // Row 21, column 12 of a picture 32 pixels wide is index 21 * 32 + 12 = 684. The mask drops
    // the alpha byte and leaves the colour to compare.
    EXPECT_EQ(iconPixel, image.pixels[21 * 32 + 12] & 0x00FFFFFF);
    EXPECT_EQ(cornerPixel, background) << "a transparent corner of the icon shows the background";
    EXPECT_EQ(dragIcon, rig.dlg.m_hIcon);
}

// System commands: 0x0010 with any low four bits opens the about box.
struct SysCommandCase {
    const char* name;
    win::UINT command;
    bool opensAbout;
};

// With the low four bits cleared 0x001F becomes 0x0010 and matches, while 0x0020 stays as it is
// and does not. The last two rows bound the matching range from above and below.
const SysCommandCase kSysCommands[] = {
    {"About", 0x0010, true},          {"AboutLowBitSet", 0x0011, true},
    {"AboutLowBitsA", 0x001A, true},  {"AboutAllLowBits", 0x001F, true},
    {"NextCommandUp", 0x0020, false}, {"BelowIt", 0x0000, false},
};

class SysCommand : public ::testing::TestWithParam<SysCommandCase> {};

TEST_P(SysCommand, OpensTheAboutBoxOverTheRunningWindow) {
    const SysCommandCase& c = GetParam();
    MainWindowRig rig;
    bool opened = false;
    bool mainEnabledUnder = true;
    win::HWND owner = nullptr;
    std::size_t framesWhileOpen = 0;
    std::uint64_t previewBefore = 0;
    std::uint64_t previewAfter = 0;
    bool mainEnabledAfter = false;
    bool joined = false;
    testkit::LoopbackViewer viewer;
    win::HWND mainWindow = nullptr;

    rig.Run([&](win::HWND d) {
        mainWindow = d;
        joined = viewer.Join(rig.port);
        MainWindowRig::NextFrame(viewer);
        win::PostMessage(d, win::WM_SYSCOMMAND, c.command, 0);
        if (!c.opensAbout) {
            Later(200ms, [&, d] {
                opened = win::GetActiveModalDialog() != d;
                Key(win::GetActiveModalDialog(), Qt::Key_Escape);
                Later(20ms, [d] { Key(d, Qt::Key_Escape); });
            });
            return;
        }
        WhenDialog(kAboutTitle, [&, d](win::HWND about) {
            opened = true;
            mainEnabledUnder = win::IsWindowEnabled(d) != win::FALSE;
            owner = win::GetWindowOwner(about);
            // Frames sent before the box came up may still wait in the
            // viewer's socket (under load, many ticks can pass before this
            // check runs): taken away first, so that the frames counted
            // are the ticks made while the box is open.
            viewer.Drain();
            previewBefore = SurfaceVersion(rig.Preview());
            for (int i = 0; i < 5; ++i) {
                framesWhileOpen += MainWindowRig::NextFrame(viewer, 1000ms).empty() ? 0 : 1;
            }
            // The preview is drawn for each new picture of the camera, which
            // a loaded machine may not have made in these few ticks.
            win::PumpUntil([&] { return SurfaceVersion(rig.Preview()) > previewBefore; }, 2000ms);
            previewAfter = SurfaceVersion(rig.Preview());
            Key(about, Qt::Key_Return);
            Later(20ms, [&, d] {
                mainEnabledAfter = win::IsWindowEnabled(d) != win::FALSE;
                Key(d, Qt::Key_Escape);
            });
        });
    });
    if (!c.opensAbout) {
        EXPECT_FALSE(opened) << "no dialog over the main window";
        return;
    }
    ASSERT_TRUE(joined);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(mainEnabledUnder) << "the main window is disabled under the about box";
    EXPECT_EQ(owner, mainWindow);
    EXPECT_EQ(framesWhileOpen, 5u) << "viewers keep receiving frames";
    EXPECT_GT(previewAfter, previewBefore) << "the preview keeps being drawn";
    EXPECT_TRUE(mainEnabledAfter);
}

INSTANTIATE_TEST_SUITE_P(Commands, SysCommand, ::testing::ValuesIn(kSysCommands),
                         [](const ::testing::TestParamInfo<SysCommandCase>& param) {
                             // The name becomes the last part of the test's name, so it has to be
                             // unique in the table and made of letters, digits or underscores.
                             return std::string(param.param.name);
                         });

// Qt's raster engine hands large blends to its pool of worker threads and
// waits for them. Where no thread can be started (a tight address-space
// limit) that wait never ends, so the window's paint must not need them:
// with every worker of the pool kept busy, a paint of a region of several
// rectangles, taller than a band, still ends at once.
TEST(MainWindowPaint, NeedsNoWorkerThread) {
    MainWindowRig rig;
    bool rescued = false;
    rig.Run([&](win::HWND d) {
        QWidget* top = WidgetOf(d);
        ASSERT_NE(top, nullptr);
        QThreadPool* pool = QThreadPool::globalInstance();
        std::atomic<bool> release{false};
        std::atomic<int> busy{0};
        // One job for each thread the pool may have. Each spins until release is set, so work
        // handed to the pool meanwhile finds no free worker.
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            pool->start([&] {
                ++busy;
                while (!release) {
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The paint proves nothing until all the jobs are running. The wait is limited to five
        // seconds in case the pool cannot start them all.
        while (busy < pool->maxThreadCount() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Frees the pool after a while, so that a paint that waits for it
        // fails the test instead of hanging it.
        std::atomic<bool> painted{false};
        // Started before the paint, because a paint that hangs could not start it. It leaves when
        // the paint is done or after three seconds, and sets release either way, so the workers
        // end in both cases.
        std::thread watchdog([&] {
            const auto limit = std::chrono::steady_clock::now() + 3s;
            while (!painted && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(1ms);
            }
            rescued = !painted;
            release = true;
        });
        // Into an image in the format of an X server's backing store.
        const int w = top->width();
        const int h = top->height();
        QImage store(top->size(), QImage::Format_ARGB32_Premultiplied);
        // Two rectangles: the full width for the top 20 rows, then the left half for the rest. For
        // a widget of 152 x 158 that is 152 x 20 above 76 x 138.
        top->render(&store, QPoint(), QRegion(0, 0, w, 20) + QRegion(0, 20, w / 2, h - 20));
        painted = true;
        // The join makes rescued final before it is read. The jobs use release and busy by
        // reference, so they too must end before this scope does.
        watchdog.join();
        pool->waitForDone(5000);
        Key(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(rescued) << "the paint waited for Qt's worker threads";
}

TEST(AboutBox, ShowsTheIconNameVersionAndRightsNotice) {
    MainWindowRig rig;
    std::vector<std::string> texts;
    win::HICON icon = nullptr;
    win::RECT client{};
    int noticeWidth = 0;
    int noticeRoom = 0;
    rig.Run([&](win::HWND d) {
        win::PostMessage(d, win::WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        WhenDialog(kAboutTitle, [&, d](win::HWND about) {
            for (win::HWND child : win::FindWindowObject(about)->children) {
                texts.push_back(win::GetWindowTextString(child));
                // True just after the third child's text was added, so child is the rights notice,
                // checked as texts[2] below. Its widget has to be measured while the box is open.
                if (texts.size() == 3) {
                    const QWidget* notice = WidgetOf(child);
                    noticeWidth = QFontMetrics(notice->font())
                                      .horizontalAdvance(QString::fromStdString(texts.back()));
                    noticeRoom = notice->width();
                }
                // Keeps the first icon that a child returns; once one is found the remaining
                // children are not asked.
                if (icon == nullptr) {
                    icon = reinterpret_cast<win::HICON>(
                        win::SendMessage(child, win::STM_GETICON, 0, 0));
                }
            }
            win::GetClientRect(about, &client);
            Key(about, Qt::Key_Escape);
            Later(20ms, [d] { Key(d, Qt::Key_Escape); });
        });
    });
    // Stops the test before the fixed indices below could run past the end of the list.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1], "Velunor Version 1.0");
    EXPECT_EQ(texts[2], "© 2026 The Velunor developers");
    // In the dialog font the notice fits its field on one line.
    EXPECT_GT(noticeWidth, 0);
    EXPECT_LE(noticeWidth, noticeRoom);
    EXPECT_EQ(texts[3], "OK");
    EXPECT_EQ(icon, win::LoadIcon(win::GetModuleResources(), velunor::IDR_MAINFRAME));
    // 235 x 55 dialog units.
    EXPECT_EQ(client.right - client.left, 411);
    // Rounded as for the main window: 235 * 7 / 4 = 411.25 gives 411 and 55 * 13 / 8 = 89.375
    // gives 89.
    EXPECT_EQ(client.bottom - client.top, 89);
}

// What closes the main window, and with it what it holds.
struct CloseCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; the window is
    // passed in.
    void (*act)(win::HWND main);
    win::INT_PTR result;
};

// Enter is the one way that ends with IDOK; the others end with IDCANCEL.
const CloseCase kCloseCases[] = {
    {"Escape", [](win::HWND d) { Key(d, Qt::Key_Escape); }, win::IDCANCEL},
    {"Enter", [](win::HWND d) { Key(d, Qt::Key_Return); }, win::IDOK},
    {"AltF4", [](win::HWND d) { Key(d, Qt::Key_F4, Qt::AltModifier); }, win::IDCANCEL},
    {"CloseBox", [](win::HWND d) { WidgetOf(d)->close(); }, win::IDCANCEL},
    {"SystemClose", [](win::HWND d) { win::PostMessage(d, win::WM_SYSCOMMAND, win::SC_CLOSE, 0); },
     win::IDCANCEL},
};

class Closing : public ::testing::TestWithParam<CloseCase> {};

TEST_P(Closing, EndsTheWindowAndReleasesEverything) {
    MainWindowRig rig;
    testkit::LoopbackViewer viewer;
    bool running = false;
    const win::INT_PTR result = rig.Run([&](win::HWND d) {
        // A frame has to arrive before the window is closed. Otherwise the checks below could pass
        // on a window that never began to relay.
        running = viewer.Join(rig.port) && !MainWindowRig::NextFrame(viewer).empty();
        GetParam().act(d);
    });
    EXPECT_TRUE(running);
    EXPECT_EQ(result, GetParam().result);
    // The rig and its dialog object still exist here, so null pointers show that closing released
    // these things, not the destructor.
    EXPECT_EQ(rig.dlg.m_hWnd, nullptr);
    EXPECT_EQ(rig.dlg.m_pCaptureGraph, nullptr);
    EXPECT_EQ(rig.dlg.m_pDatagram, nullptr);
    EXPECT_EQ(rig.dlg.m_pEndpoint, nullptr);
    EXPECT_EQ(rig.app.m_pMainWnd, nullptr) << "the framework forgets the main window";
    // The viewer is declared outside Run and still holds its own socket, so what is seen here is
    // the program closing its end.
    EXPECT_TRUE(PeerClosed(viewer.tcpFd())) << "the viewer's connection is closed";
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
