#include "app/PortDlg.h"

#include "platform/afx/CDataExchange.h"
#include "res/Resource.h"

namespace velunor {

BEGIN_MESSAGE_MAP(CPortDlg, afx::CDialog)
END_MESSAGE_MAP()

CPortDlg::CPortDlg(afx::CWnd* pParent) : afx::CDialog(IDD_PORT, pParent), m_nPort(1000) {}

CPortDlg::~CPortDlg() = default;

void CPortDlg::DoDataExchange(afx::CDataExchange* pDX) {
    afx::CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_PORT, m_nPort);
}

void CPortDlg::OnOK() {
    if (!UpdateData(win::TRUE)) {
        return;
    }
    EndDialog(win::IDOK);
}

}  // namespace velunor
