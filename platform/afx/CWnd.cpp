/*
 * Ties a C++ object to a window handle and routes the window's messages to the object's handlers.
 * The Thunk given to the window at creation passes messages to Dispatch, which goes through
 * WindowProc and OnWndMsg to the message maps, and to DefWindowProc when nothing handles them. The
 * window's `extra` field points back to the object, which is how FromHandlePermanent finds it.
 * Attach sets both links, and Detach clears them after WM_NCDESTROY. Wrappers made by GetDlgItem
 * only borrow a handle and set no back link.
 */
#include "platform/afx/CWnd.h"

#include "platform/afx/CDataExchange.h"
#include "platform/afx/CWinApp.h"
#include "platform/win/DefWindowProc.h"
#include "platform/win/Focus.h"
#include "platform/win/Gdi.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/WindowState.h"
#include "platform/win/WindowText.h"
#include "platform/win/internal/WindowObject.h"

namespace afx {

// Adapts the window layer's procedure interface to a CWnd. The CWnd owns its thunk, so the plain
// back pointer stays valid as long as the thunk exists.
class CWnd::Thunk final : public win::WindowProcedure {
public:
    explicit Thunk(CWnd* wnd) : wnd_(wnd) {}
    win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) override {
        return wnd_->Dispatch(hwnd, message, wParam, lParam);
    }

private:
    CWnd* wnd_;
};

namespace {
const AFX_MSGMAP_ENTRY kCWndEntries[] = {{0, 0, 0, 0, nullptr}};
}  // namespace

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The first member links to the root's map, so a lookup that finds nothing here goes on there.
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &kCWndEntries[0]};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

CWnd::CWnd() : m_thunk(std::make_unique<Thunk>(this)) {}

CWnd::~CWnd() {
    m_childWrappers.clear();
    // A wrapper leaves the window alone, because it only borrowed the handle.
    if (m_hWnd != nullptr && !m_isWrapper) {
        // The object goes first: its window must not outlive it. Only this
        // class's handlers run now (the derived parts are gone).
        win::DestroyWindow(m_hWnd);
    }
}

CWnd* CWnd::FromHandlePermanent(win::HWND hwnd) {
    win::WindowObject* window = win::FindWindowObject(hwnd);
    // Null as well for a window that has no CWnd attached, such as a control known only through a
    // wrapper.
    return window == nullptr ? nullptr : static_cast<CWnd*>(window->extra);
}

win::WindowProcedure* CWnd::Procedure() {
    return m_thunk.get();
}

win::BOOL CWnd::CreateEx(win::DWORD dwExStyle, const char* lpszClassName,
                         const char* lpszWindowName, win::DWORD dwStyle, const win::RECT& rect,
                         CWnd* pParentWnd, win::UINT nID) {
    // An object that already has a window, or is a wrapper, cannot create another; the old handle
    // would be lost.
    if (m_hWnd != nullptr || m_isWrapper) {
        return win::FALSE;
    }
    win::WindowCreateParams params;
    params.className = lpszClassName != nullptr ? lpszClassName : "";
    params.text = lpszWindowName != nullptr ? lpszWindowName : "";
    params.style = dwStyle;
    params.exStyle = dwExStyle;
    params.rect = rect;
    params.parent = pParentWnd != nullptr ? pParentWnd->GetSafeHwnd() : nullptr;
    params.id = static_cast<int>(nID);
    params.procedure = Procedure();
    win::HWND hwnd = win::CreateWindowObject(params);
    if (hwnd == nullptr) {
        return win::FALSE;
    }
    // Must come before WM_CREATE, since SendMessage uses m_hWnd. Attaching again does no harm if a
    // message during creation has already done it.
    Attach(hwnd);
    SendMessage(win::WM_CREATE, 0, 0);
    // Shown only after WM_CREATE has been handled, so the handler can set the window up unseen.
    if ((dwStyle & win::WS_VISIBLE) != 0) {
        win::ShowWindow(hwnd, win::SW_SHOW);
    }
    return win::TRUE;
}

void CWnd::Attach(win::HWND hwnd) {
    m_hWnd = hwnd;
    if (win::WindowObject* window = win::FindWindowObject(hwnd)) {
        window->extra = this;
    }
}

void CWnd::Detach() {
    // Keeps AfxGetMainWnd from returning an object that has lost its window and may soon be
    // deleted.
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
    if (win::WindowObject* window = win::FindWindowObject(m_hWnd)) {
        window->extra = nullptr;
    }
    m_hWnd = nullptr;
    // The system menu and the wrapped controls belong to the window, so what refers to them is
    // dropped with it.
    m_sysMenu.m_hMenu = nullptr;
    m_childWrappers.clear();
}

win::LRESULT CWnd::Dispatch(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) {
    // A window made outside CreateEx, such as CDialog's, is attached by the first message that
    // arrives, before a handler needs m_hWnd.
    if (m_hWnd == nullptr) {
        Attach(hwnd);
    }
    // Messages nest when a handler sends another one to its own window. Restoring the outer
    // message lets Default still forward the right one: a WM_CLOSE handler that first changes the
    // title and then calls Default passes on WM_CLOSE.
    const win::MSG outer = m_currentMsg;
    m_currentMsg = win::MSG{hwnd, message, wParam, lParam};
    const win::LRESULT result = WindowProc(message, wParam, lParam);
    m_currentMsg = outer;
    // The handle is cleared only after WM_NCDESTROY has been processed, since its handlers still
    // use it. `result` is a local, so it can be returned even if the object has been deleted.
    if (message == win::WM_NCDESTROY) {
        Detach();
        PostNcDestroy();  // last: it may delete the object
    }
    return result;
}

win::LRESULT CWnd::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    win::LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

win::BOOL CWnd::OnWndMsg(win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                         win::LRESULT* pResult) {
    if (message == win::WM_COMMAND) {
        // Commands are matched by id and notification code, not by message; FindMessageEntry
        // returns null for WM_COMMAND. An unhandled command falls through to DefWindowProc.
        if (OnCommand(wParam, lParam)) {
            *pResult = 0;
            return win::TRUE;
        }
        return win::FALSE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message);
    if (entry == nullptr) {
        return win::FALSE;
    }
    *pResult = entry->pfn(this, wParam, lParam);
    // A found entry counts as handled whatever it returned, so a handler that also wants the
    // default processing must call Default itself.
    return win::TRUE;
}

win::BOOL CWnd::OnCommand(win::WPARAM wParam, win::LPARAM) {
    // The two halves of wParam: 0x00010005 is id 5 with notification code 1.
    const win::UINT id = win::LOWORD(wParam);
    const int code = win::HIWORD(wParam);
    if (OnCmdMsg(id, code)) {
        return win::TRUE;
    }
    // Commands no window handles go to the application (ID_HELP).
    if (CWinApp* app = AfxGetApp()) {
        return app->OnCmdMsg(id, code);
    }
    return win::FALSE;
}

win::LRESULT CWnd::DefWindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::DefWindowProc(m_hWnd, message, wParam, lParam);
}

win::LRESULT CWnd::Default() {
    // Takes the message as it was dispatched, so a handler's changes to its own parameters have no
    // effect here. The call is virtual, so in a CDialog it reaches DefDlgProc.
    return DefWindowProc(m_currentMsg.message, m_currentMsg.wParam, m_currentMsg.lParam);
}

win::LRESULT CWnd::SendMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::SendMessage(m_hWnd, message, wParam, lParam);
}

win::BOOL CWnd::PostMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    return win::PostMessage(m_hWnd, message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int nID) {
    win::HWND control = win::GetDlgItem(m_hWnd, nID);
    if (control == nullptr) {
        return nullptr;
    }
    if (CWnd* permanent = FromHandlePermanent(control)) {
        return permanent;
    }
    // A new handle gets an empty slot, which is filled below; later calls for the same control
    // return the same wrapper. This object owns it, so the pointer is good only until Detach or
    // the destructor clears the map.
    std::unique_ptr<CWnd>& wrapper = m_childWrappers[control];
    if (!wrapper) {
        wrapper = std::make_unique<CWnd>();
        // Without this flag, the wrapper's destructor would destroy the control.
        wrapper->m_isWrapper = true;
        wrapper->m_hWnd = control;
    }
    return wrapper.get();
}

int CWnd::GetDlgCtrlID() const {
    return win::GetDlgCtrlID(m_hWnd);
}

win::HDC CWnd::GetDC() {
    return win::GetDC(m_hWnd);
}

int CWnd::ReleaseDC(win::HDC hDC) {
    return win::ReleaseDC(m_hWnd, hDC);
}

CMenu* CWnd::GetSystemMenu(win::BOOL bRevert) {
    win::HMENU menu = win::GetSystemMenu(m_hWnd, bRevert);
    if (menu == nullptr) {
        return nullptr;
    }
    // One member serves all calls, so the returned pointer stays the same and must not be deleted
    // by the caller.
    m_sysMenu.m_hMenu = menu;
    return &m_sysMenu;
}

win::BOOL CWnd::IsIconic() const {
    return win::IsIconic(m_hWnd);
}

void CWnd::GetClientRect(win::RECT* lpRect) const {
    win::GetClientRect(m_hWnd, lpRect);
}

win::UINT_PTR CWnd::SetTimer(win::UINT_PTR nIDEvent, win::UINT nElapse,
                             void (*lpfnTimer)(win::HWND, win::UINT, win::UINT_PTR, win::DWORD)) {
    return win::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

win::BOOL CWnd::KillTimer(win::UINT_PTR nIDEvent) {
    return win::KillTimer(m_hWnd, nIDEvent);
}

win::HICON CWnd::SetIcon(win::HICON hIcon, win::BOOL bBigIcon) {
    // Sent as a message, so it passes through the window's procedure and a handler can see it.
    return reinterpret_cast<win::HICON>(SendMessage(win::WM_SETICON,
                                                    bBigIcon ? win::ICON_BIG : win::ICON_SMALL,
                                                    reinterpret_cast<win::LPARAM>(hIcon)));
}

win::HICON CWnd::GetIcon(win::BOOL bBigIcon) const {
    return reinterpret_cast<win::HICON>(
        win::SendMessage(m_hWnd, win::WM_GETICON, bBigIcon ? win::ICON_BIG : win::ICON_SMALL, 0));
}

win::BOOL CWnd::EnableWindow(win::BOOL bEnable) {
    return win::EnableWindow(m_hWnd, bEnable);
}

win::BOOL CWnd::IsWindowEnabled() const {
    return win::IsWindowEnabled(m_hWnd);
}

win::BOOL CWnd::ShowWindow(int nCmdShow) {
    return win::ShowWindow(m_hWnd, nCmdShow);
}

CWnd* CWnd::SetFocus() {
    // Null also when the handle SetFocus gave back has no CWnd attached to it.
    return FromHandlePermanent(win::SetFocus(m_hWnd));
}

void CWnd::SetWindowText(const char* lpszString) {
    win::SetWindowText(m_hWnd, lpszString);
}

void CWnd::GetWindowText(CString& rString) const {
    rString = win::GetWindowTextString(m_hWnd);
}

int CWnd::GetWindowTextLength() const {
    return win::GetWindowTextLength(m_hWnd);
}

win::BOOL CWnd::DestroyWindow() {
    // After Detach the handle is null, so a repeated call just returns FALSE.
    return m_hWnd == nullptr ? win::FALSE : win::DestroyWindow(m_hWnd);
}

win::BOOL CWnd::UpdateData(win::BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    // Fields exchanged before the failing one keep their new values; nothing is rolled back. Other
    // exception types pass through to the caller.
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return win::FALSE;
    }
    return win::TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// This handler and the ones below ignore their parameters, because Default forwards the message
// being dispatched. They therefore belong inside a dispatch and are not meant for direct calls.
void CWnd::OnSysCommand(win::UINT, win::LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
win::HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<win::HCURSOR>(Default());
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnTimer(win::UINT_PTR) {
    Default();
}
void CWnd::OnClose() {
    Default();
}
// Runs after Detach, so m_hWnd is already null. An override may delete the object, because
// Dispatch touches no member afterwards.
void CWnd::PostNcDestroy() {}

}  // namespace afx
