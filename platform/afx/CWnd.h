#pragma once
// A window object of the class library, bound to one window handle.
//
// A CWnd-derived object made by the program (a dialog) gets its handle when
// its window is created and loses it when the window is destroyed
// (WM_NCDESTROY): then m_hWnd is null again, the application's m_pMainWnd
// is cleared if it was this window, and PostNcDestroy runs. The object is
// the window's procedure: every message goes to WindowProc, which looks it
// up in the message maps and otherwise calls the virtual DefWindowProc.
// Default() gives the message being handled to DefWindowProc.
//
// Wrappers that GetDlgItem returns for controls belong to the parent CWnd
// and live until the parent's window is destroyed.
//
// Threads: a CWnd is used on the main thread only.

#include <map>
#include <memory>

#include "platform/afx/CCmdTarget.h"
#include "platform/afx/CMenu.h"
#include "platform/afx/CString.h"
#include "platform/win/Messages.h"
#include "platform/win/Window.h"

namespace afx {

class CDataExchange;

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    win::HWND GetSafeHwnd() const { return m_hWnd; }
    // Makes a window with this object as its procedure and sends it
    // WM_CREATE. FALSE when the window cannot be made (a bad parent, or the
    // object has a window already).
    win::BOOL CreateEx(win::DWORD dwExStyle, const char* lpszClassName, const char* lpszWindowName,
                       win::DWORD dwStyle, const win::RECT& rect, CWnd* pParentWnd, win::UINT nID);
    // The permanent CWnd of a window (the program's own window objects), or
    // null.
    static CWnd* FromHandlePermanent(win::HWND hwnd);

    // The window's procedure: message maps first, then DefWindowProc.
    virtual win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // Looks the message up in the maps; TRUE (and *pResult set) when an
    // entry consumed it. WM_COMMAND goes to OnCommand.
    virtual win::BOOL OnWndMsg(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                               win::LRESULT* pResult);
    // A command: this window's maps, then the application's. TRUE when
    // handled.
    virtual win::BOOL OnCommand(win::WPARAM wParam, win::LPARAM lParam);
    // The default processing of the window's class (win::DefWindowProc for
    // a plain window; CDialog overrides it with the dialog's).
    virtual win::LRESULT DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // DefWindowProc for the message being handled.
    win::LRESULT Default();

    win::LRESULT SendMessage(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0);
    win::BOOL PostMessage(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0);

    // The control with the given id, or null. See the note above on the
    // wrapper's life.
    CWnd* GetDlgItem(int nID);
    int GetDlgCtrlID() const;
    // A device context on the client area; give it back with ReleaseDC.
    win::HDC GetDC();
    int ReleaseDC(win::HDC hDC);
    // The window's system menu (see win::GetSystemMenu); the CMenu belongs
    // to this CWnd. Null when the window has none, or with bRevert TRUE.
    CMenu* GetSystemMenu(win::BOOL bRevert);
    win::BOOL IsIconic() const;
    void GetClientRect(win::RECT* lpRect) const;
    win::UINT_PTR SetTimer(win::UINT_PTR nIDEvent, win::UINT nElapse,
                           void (*lpfnTimer)(win::HWND, win::UINT, win::UINT_PTR,
                                             win::DWORD) = nullptr);
    win::BOOL KillTimer(win::UINT_PTR nIDEvent);
    win::HICON SetIcon(win::HICON hIcon, win::BOOL bBigIcon);
    win::HICON GetIcon(win::BOOL bBigIcon) const;
    win::BOOL EnableWindow(win::BOOL bEnable = win::TRUE);
    win::BOOL IsWindowEnabled() const;
    win::BOOL ShowWindow(int nCmdShow);
    // Gives this window the focus; returns the wrapper of the window that
    // had it when that is a permanent CWnd, else null.
    CWnd* SetFocus();
    void SetWindowText(const char* lpszString);
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    virtual win::BOOL DestroyWindow();

    // Runs the data exchange: into the controls (FALSE) or out of them and
    // validated (TRUE). FALSE when validation failed.
    win::BOOL UpdateData(win::BOOL bSaveAndValidate = win::TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    win::HWND m_hWnd = nullptr;

protected:
    // Default handlers: each gives its message the default processing.
    afx_msg void OnSysCommand(win::UINT nID, win::LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg win::HCURSOR OnQueryDragIcon();
    afx_msg void OnDestroy();
    afx_msg void OnTimer(win::UINT_PTR nIDEvent);
    afx_msg void OnClose();

    // Called after the window is gone (WM_NCDESTROY); the object stays.
    virtual void PostNcDestroy();

    // For the window layer: the procedure object that calls WindowProc.
    win::WindowProcedure* Procedure();

    DECLARE_MESSAGE_MAP()

private:
    class Thunk;
    friend class Thunk;
    win::LRESULT Dispatch(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                          win::LPARAM lParam);
    void Attach(win::HWND hwnd);
    void Detach();

    std::unique_ptr<Thunk> m_thunk;
    win::MSG m_currentMsg{};  // the message being handled (Default)
    CMenu m_sysMenu;
    std::map<win::HWND, std::unique_ptr<CWnd>> m_childWrappers;
    bool m_isWrapper = false;  // a GetDlgItem wrapper: not the window's procedure
};

}  // namespace afx
