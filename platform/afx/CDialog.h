#pragma once
// Modal dialogs from templates.
//
// DoModal builds the window from the template (resource id or template
// given), owned by the parent given at construction or else the
// application's main window (when that has a window and is not this
// dialog); the owner is disabled while the dialog is open. The framework's
// dialog initialisation (CDialog::OnInitDialog) runs the data exchange into
// the controls; when OnInitDialog returns TRUE the focus goes to the first
// control with a tab stop. Then a modal loop runs over the thread's one
// message queue until EndDialog; the window is destroyed before DoModal
// returns.
//
// Keys: Enter is the default push button's command (IDOK when none is
// marked), Esc is IDCANCEL, Tab and Shift+Tab move between tab stops; the
// close box and Alt+F4 are the system close command, whose default
// processing turns into IDCANCEL. IDOK runs OnOK (the exchange out of the
// controls, then EndDialog(IDOK) when it succeeded), IDCANCEL runs OnCancel
// (EndDialog(IDCANCEL)).
//
// Threads: the main thread.

#include "platform/afx/CWnd.h"
#include "platform/win/DialogTemplate.h"

namespace afx {

class CDialog : public CWnd {
public:
    explicit CDialog(win::UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // A template given as data (it must outlive DoModal).
    explicit CDialog(const win::DialogTemplate* pTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // IDOK / IDCANCEL / EndDialog's value; -1 when the window cannot be
    // made (no such template, a bad owner).
    virtual win::INT_PTR DoModal();
    void EndDialog(int nResult);

    virtual win::BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    win::LRESULT DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

protected:
    win::LRESULT HandleInitDialog(win::WPARAM wParam, win::LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    win::UINT m_nIDTemplate = 0;
    const win::DialogTemplate* m_pTemplate = nullptr;
    CWnd* m_pParentWnd = nullptr;
};

}  // namespace afx
