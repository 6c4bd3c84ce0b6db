#include "app/RelayApp.h"

#include <cstdio>

#include "app/PortDlg.h"
#include "app/RelayDlg.h"
#include "platform/afx/AfxRes.h"
#include "platform/com/Runtime.h"

namespace velunor {

BEGIN_MESSAGE_MAP(CRelayApp, afx::CWinApp)
ON_COMMAND(afx::ID_HELP, &afx::CWinApp::OnHelp)
END_MESSAGE_MAP()

CRelayApp::CRelayApp() = default;

CRelayApp::~CRelayApp() = default;

win::BOOL CRelayApp::InitInstance() {
    // A failure shows later, as a capture graph that cannot be built.
    com::CoInitialize(nullptr);

    CPortDlg dlgPort;
    if (dlgPort.DoModal() == win::IDOK) {
        CRelayDlg dlg(dlgPort.m_nPort);
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // The framework cleared m_pMainWnd when the window went; this covers
        // a window that was never made.
        if (m_pMainWnd == &dlg) {
            m_pMainWnd = nullptr;
        }
    }
    return win::FALSE;
}

void CRelayApp::ReportNoDisplay(const char* reason) {
    std::fprintf(stderr, "velunor: cannot open a display (%s); velunor-relay runs without one\n",
                 reason);
}

int CRelayApp::ExitInstance() {
    com::CoUninitialize();
    return afx::CWinApp::ExitInstance();
}

}  // namespace velunor
