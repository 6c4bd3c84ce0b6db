/*
 * Builds the about dialog from its resource template and leaves messages and data exchange to
 * afx::CDialog.
 */
#include "app/AboutDlg.h"

#include "res/Resource.h"

namespace velunor {

BEGIN_MESSAGE_MAP(CAboutDlg, afx::CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : afx::CDialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(afx::CDataExchange* pDX) {
    afx::CDialog::DoDataExchange(pDX);
}

}  // namespace velunor
