/*
 * Holds the application object and runs it. The constructor registers the object in g_app, and the
 * Afx functions reach it through that pointer, so it must exist before AfxRunApp is called.
 * AfxRunApp calls InitInstance and then Run, which dispatches messages until WM_QUIT and hands the
 * exit code to ExitInstance. Message boxes pass through the virtual DoMessageBox when an
 * application object exists, so a derived class can change them.
 */
#include "platform/afx/CWinApp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/afx/CWnd.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Resources.h"

namespace afx {

namespace {

CWinApp* g_app = nullptr;  // main thread only

// The executable's file name without its extension.
std::string ExecutableName() {
    std::string path;
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        // readlink adds no terminating zero, so the length it returns marks the end of the path.
        path.assign(buffer, static_cast<std::size_t>(n));
    } else {
        path = program_invocation_short_name;
    }
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Just the last extension is cut, and a leading dot is kept: "a.b.bin" gives "a.b", while
    // ".tool" stays whole.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* lpszAppName)
    : m_appName(lpszAppName != nullptr ? std::string(lpszAppName) : ExecutableName()) {
    // Points into m_appName, so changing that string later could leave this pointer dangling.
    m_pszAppName = m_appName.c_str();
    m_hInstance = win::GetModuleResources();
    g_app = this;
}

CWinApp::~CWinApp() {
    // An object that is no longer the registered one must not clear its successor's registration.
    if (g_app == this) {
        g_app = nullptr;
    }
}

win::BOOL CWinApp::InitInstance() {
    return win::TRUE;
}

int CWinApp::ExitInstance() {
    return m_exitCode;
}

int CWinApp::Run() {
    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0)) {
        win::DispatchMessage(&msg);
    }
    // The loop ends on WM_QUIT, whose wParam carries the exit code.
    m_exitCode = static_cast<int>(msg.wParam);
    return ExitInstance();
}

void CWinApp::ReportNoDisplay(const char* reason) {
    std::fprintf(stderr, "%s: cannot open a display (%s)\n", m_pszAppName, reason);
}

int CWinApp::DoMessageBox(const char* lpszPrompt, win::UINT nType, win::UINT) {
    // A box without an icon gets the warning icon when it only informs or
    // asks for confirmation (OK, OK/Cancel).
    if ((nType & win::MB_ICONMASK) == 0 && ((nType & win::MB_TYPEMASK) == win::MB_OK ||
                                            (nType & win::MB_TYPEMASK) == win::MB_OKCANCEL)) {
        nType |= win::MB_ICONEXCLAMATION;
    }
    win::HWND owner = m_pMainWnd != nullptr ? m_pMainWnd->GetSafeHwnd() : nullptr;
    return win::MessageBox(owner, lpszPrompt, m_pszAppName, nType);
}

win::HICON CWinApp::LoadIcon(win::UINT nIDResource) const {
    return win::LoadIcon(m_hInstance, static_cast<int>(nIDResource));
}

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}

const char* AfxGetAppName() {
    return g_app != nullptr ? g_app->m_pszAppName : "";
}

win::HINSTANCE AfxGetResourceHandle() {
    return win::GetModuleResources();
}

int AfxMessageBox(const char* lpszText, win::UINT nType, win::UINT nIDHelp) {
    if (g_app != nullptr) {
        return g_app->DoMessageBox(lpszText, nType, nIDHelp);
    }
    // Without an application object there is no caption or main window to use, and nType goes
    // through without DoMessageBox's default icon.
    return win::MessageBox(nullptr, lpszText, "", nType);
}

int AfxMessageBox(win::UINT nIDPrompt, win::UINT nType, win::UINT nIDHelp) {
    CString text;
    text.LoadString(nIDPrompt);
    return AfxMessageBox(text.c_str(), nType, nIDHelp);
}

int AfxRunApp() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return -1;
    }
    if (!app->InitInstance()) {
        // InitInstance may have made the main window before it gave up; no message loop will run,
        // so the window is destroyed here.
        if (app->m_pMainWnd != nullptr) {
            app->m_pMainWnd->DestroyWindow();
        }
        return app->ExitInstance();
    }
    return app->Run();
}

int AfxWinMain() {
    return AfxRunApp();
}

}  // namespace afx
