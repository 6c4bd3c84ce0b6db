#include "platform/afx/CDialog.h"

#include "platform/afx/CWinApp.h"
#include "platform/win/DefWindowProc.h"
#include "platform/win/Dialog.h"
#include "platform/win/Resources.h"
#include "platform/win/WindowState.h"

namespace afx {

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(win::WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(win::IDOK, &CDialog::OnOK)
ON_COMMAND(win::IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(win::UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(const win::DialogTemplate* pTemplate, CWnd* pParentWnd)
    : m_pTemplate(pTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

win::INT_PTR CDialog::DoModal() {
    const win::DialogTemplate* dialogTemplate =
        m_pTemplate != nullptr ? m_pTemplate
                               : win::FindDialogTemplate(static_cast<int>(m_nIDTemplate));
    if (dialogTemplate == nullptr || m_hWnd != nullptr) {
        return -1;
    }
    // The owner: the parent given, else the main window (never the dialog
    // itself, which may be the main window); always a top-level window.
    win::HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr;
    if (owner == nullptr) {
        CWnd* main = AfxGetMainWnd();
        if (main != nullptr && main != this) {
            owner = main->GetSafeHwnd();
        }
    }
    while (owner != nullptr && win::GetParent(owner) != nullptr) {
        owner = win::GetParent(owner);
    }
    // The owner is disabled before the dialog exists, so OnInitDialog
    // already sees it so, and gets its input back before the dialog goes.
    const bool enableOwner = owner != nullptr && win::IsWindowEnabled(owner);
    if (enableOwner) {
        win::EnableWindow(owner, win::FALSE);
    }
    win::HWND dialog = win::CreateDialogIndirect(dialogTemplate, owner, Procedure(), 0);
    const win::INT_PTR result = dialog != nullptr ? win::RunModalDialog(dialog) : -1;
    if (enableOwner && win::IsWindow(owner)) {
        win::EnableWindow(owner, win::TRUE);
    }
    if (dialog != nullptr && win::IsWindow(dialog)) {
        win::DestroyWindow(dialog);
    }
    return result;
}

void CDialog::EndDialog(int nResult) {
    win::EndDialog(m_hWnd, nResult);
}

win::LRESULT CDialog::HandleInitDialog(win::WPARAM, win::LPARAM) {
    return OnInitDialog();
}

win::BOOL CDialog::OnInitDialog() {
    UpdateData(win::FALSE);
    return win::TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(win::TRUE)) {
        return;  // the exchange showed why; the dialog stays open
    }
    EndDialog(win::IDOK);
}

void CDialog::OnCancel() {
    EndDialog(win::IDCANCEL);
}

win::LRESULT CDialog::DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefDlgProc(m_hWnd, message, wParam, lParam);
}

}  // namespace afx
