#pragma once
// The about box (IDD_ABOUTBOX): the icon, the name and version and the
// rights notice, closed with OK, Enter or Esc. Everything it does is the
// dialog base's.

#include "platform/afx/CDialog.h"

namespace velunor {

class CAboutDlg : public afx::CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

protected:
    DECLARE_MESSAGE_MAP()

    // Exchanges nothing.
    void DoDataExchange(afx::CDataExchange* pDX) override;
};

}  // namespace velunor
