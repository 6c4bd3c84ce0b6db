// A main window whose initialisation fails part way: it opens all the same,
// stays idle (no timer, nothing sent), names the failed step on stderr,
// shows a notice of the reason on the preview, keeps what it made before
// the failure and releases it when closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/WindowState.h"
#include "tests/app/MainWindowRig.h"
#include "tests/app/SystemSockets.h"

namespace {

using namespace apptest;

// What another program holds on the window's port.
struct HeldCase {
    const char* name;
    HeldPort::Kind kind;
};

// Holding the port for one protocol alone must be enough to stop the start, and with the same
// outcome for both.
const HeldCase kHeld[] = {{"TcpPort", HeldPort::Kind::Tcp}, {"UdpPort", HeldPort::Kind::Udp}};

class PortHeld : public ::testing::TestWithParam<HeldCase> {};

TEST_P(PortHeld, WindowOpensIdleAndClosesNormally) {
    MainWindowRig rig;
    // Takes the port after the rig has settled on it and before Run opens the window. If the bind
    // failed, the window would start normally and the test would prove nothing, hence the
    // assertion.
    HeldPort other(GetParam().kind, rig.port);
    ASSERT_TRUE(other.held);
    bool visible = false;
    // Each flag starts at the value that fails its check, so a callback that never ran cannot
    // pass.
    bool timerWasSet = true;
    bool previewNotice = false;
    bool endpointKept = false;
    bool datagramMade = true;
    bool graphMade = true;
    win::INT_PTR result = 0;
    const std::vector<std::string> errors = StderrOf([&] {
        result = rig.Run([&](win::HWND d) {
            // The rig's members are looked at while the window is open, because closing it
            // releases them.
            visible = win::IsWindowVisible(d) != win::FALSE;
            endpointKept = rig.dlg.m_pEndpoint != nullptr;
            datagramMade = rig.dlg.m_pDatagram != nullptr;
            graphMade = rig.dlg.m_pCaptureGraph != nullptr;
            // Lets the window handle its messages for a while, so that the notice can be painted
            // before the preview is read.
            win::PumpFor(100ms);
            previewNotice = ShowsNotice(rig.Preview());
            // KillTimer succeeds only if the timer existed, so its result tells whether timer 0
            // was ever started.
            timerWasSet = win::KillTimer(d, 0) != win::FALSE;
            Key(d, Qt::Key_Escape);
        });
    });
    EXPECT_EQ(result, win::IDCANCEL);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(endpointKept) << "the endpoint stays until the window closes";
    EXPECT_FALSE(datagramMade);
    EXPECT_FALSE(graphMade);
    EXPECT_FALSE(timerWasSet);
    EXPECT_TRUE(previewNotice);
    EXPECT_EQ(rig.dlg.m_notice, velunor::PreviewNotice::PortUnavailable);
    EXPECT_EQ(rig.dlg.m_pEndpoint, nullptr) << "released when the window closed";
    // Asserted, not merely expected, since the next line reads the first element.
    ASSERT_EQ(errors.size(), 1u) << "one line, the endpoint's";
    EXPECT_EQ(errors[0].rfind("velunor: ", 0), 0u) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(Held, PortHeld, ::testing::ValuesIn(kHeld),
                         [](const ::testing::TestParamInfo<HeldCase>& param) {
                             return std::string(param.param.name);
                         });

// Here the failure comes later than with a held port: the datagram socket exists and viewers can
// join, and the graph object is kept although no camera was found. Only the timer, and with it the
// sending of frames, is missing.
TEST(NoCamera, ViewersRegisterButGetNoFrameAndThePreviewSaysWhy) {
    MainWindowRig rig({.camera = false});
    testkit::LoopbackViewer viewer;
    bool joined = false;
    bool timerWasSet = true;
    bool previewNotice = false;
    bool datagramMade = false;
    bool graphKept = false;
    // Zero is the expected count, so the start value must be something else.
    int datagrams = -1;
    const std::vector<std::string> errors = StderrOf([&] {
        rig.Run([&](win::HWND d) {
            joined = viewer.Join(rig.port);
            // Gives a wrongly sent frame 300 ms to arrive before Drain counts; counting at once
            // could miss it.
            win::PumpFor(300ms);
            datagrams = viewer.Drain();
            previewNotice = ShowsNotice(rig.Preview());
            datagramMade = rig.dlg.m_pDatagram != nullptr;
            graphKept = rig.dlg.m_pCaptureGraph != nullptr;
            timerWasSet = win::KillTimer(d, 0) != win::FALSE;
            Key(d, Qt::Key_Escape);
        });
    });
    EXPECT_TRUE(joined) << "the viewer got its hello";
    EXPECT_EQ(viewer.slot, 0);
    EXPECT_EQ(datagrams, 0) << "no frame is sent";
    EXPECT_TRUE(previewNotice);
    EXPECT_EQ(rig.dlg.m_notice, velunor::PreviewNotice::NoCamera);
    EXPECT_TRUE(datagramMade);
    EXPECT_TRUE(graphKept) << "the graph stays until the window closes";
    EXPECT_FALSE(timerWasSet);
    // The start failure's line, then the viewer's event lines, nothing else.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "velunor: no video capture device found");
    // The viewer's own port differs from run to run, so only the text around it is compared.
    EXPECT_TRUE(errors[1].starts_with("velunor: viewer 127.0.0.1:") &&
                errors[1].ends_with(" took slot 0"))
        << errors[1];
    EXPECT_TRUE(errors[2].starts_with("velunor: slot 0 registered UDP port ")) << errors[2];
    // Closing must release all three objects, even though the start never finished.
    EXPECT_EQ(rig.dlg.m_pCaptureGraph, nullptr);
    EXPECT_EQ(rig.dlg.m_pDatagram, nullptr);
    EXPECT_EQ(rig.dlg.m_pEndpoint, nullptr);
    // The viewer still has its end of the connection open, so the end of stream seen here comes
    // from the relay's side.
    EXPECT_TRUE(PeerClosed(viewer.tcpFd()));
}

}  // namespace
