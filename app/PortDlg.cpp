#include "app/PortDlg.h"

#include "platform/afx/AfxRes.h"
#include "platform/afx/CDataExchange.h"
#include "platform/afx/CWinApp.h"
#include "res/Resource.h"

namespace velunor {

BEGIN_MESSAGE_MAP(CPortDlg, afx::CDialog)
END_MESSAGE_MAP()

CPortDlg::CPortDlg(afx::CWnd* pParent) : afx::CDialog(IDD_PORT, pParent), m_nPort(1000) {}

CPortDlg::~CPortDlg() = default;

void CPortDlg::DoDataExchange(afx::CDataExchange* pDX) {
    afx::CDialog::DoDataExchange(pDX);
    win::UINT port = m_nPort;
    DDX_Text(pDX, IDC_PORT, port);
    // The sockets take the number's low 16 bits; 0 there would let the
    // system pick a different port for each, and no viewer could register.
    if (pDX->m_bSaveAndValidate && (port & 0xFFFFu) == 0) {
        afx::AfxMessageBox(afx::AFX_TEXT_PARSE_UINT, win::MB_OK | win::MB_ICONEXCLAMATION);
        pDX->Fail();
    }
    m_nPort = port;
}

void CPortDlg::OnOK() {
    if (!UpdateData(win::TRUE)) {
        return;
    }
    EndDialog(win::IDOK);
}

}  // namespace velunor
