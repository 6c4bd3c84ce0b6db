#pragma once
// The application object and the framework's entry point.
//
// A program has one application object, a static CWinApp-derived object
// constructed before main() runs. main() installs the GUI (the Qt layer's
// qtplat::GuiEngineScope: the event engine and the window manager on the
// real display; this library knows nothing of Qt), then calls AfxWinMain(),
// which runs the application: InitInstance; when it
// returns FALSE, ExitInstance at once; when TRUE, the thread's message loop
// until WM_QUIT, then ExitInstance. ExitInstance's result is the exit
// status. The program's command line is not looked at. Where no display
// can be opened, main() makes no GUI and runs nothing: it calls the
// application's ReportNoDisplay and returns 1.
//
// Threads: everything here runs on the main thread.

#include "platform/afx/CCmdTarget.h"
#include "platform/afx/CString.h"
#include "platform/win/MessageBox.h"

namespace afx {

class CWnd;

class CWinApp : public CCmdTarget {
public:
    // With `lpszAppName` null, the application name is the executable's
    // file name without its extension (from /proc/self/exe).
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;

    virtual win::BOOL InitInstance();
    // Returns the exit status: 0, or the WM_QUIT code after a message loop.
    virtual int ExitInstance();
    // The message loop after a successful InitInstance; returns
    // ExitInstance's result.
    virtual int Run();

    // Says that the windows cannot be shown and why (`reason`, a few words
    // such as "DISPLAY is not set"). The default writes
    // "<application name>: cannot open a display (<reason>)" to stderr.
    virtual void ReportNoDisplay(const char* reason);

    // Shows a message box with the application name as caption, owned by
    // the main window when there is one. Returns the answer.
    virtual int DoMessageBox(const char* lpszPrompt, win::UINT nType, win::UINT nIDPrompt);

    // An icon of the program's resources (shared; never destroyed).
    win::HICON LoadIcon(win::UINT nIDResource) const;

    // The standard help command (ID_HELP). The program supplies no help
    // text, so it shows nothing; it consumes the command.
    afx_msg void OnHelp();

    // The window whose destruction ends the program's work; the framework
    // clears it when that window is destroyed.
    CWnd* m_pMainWnd = nullptr;
    // UTF-8; points into the object.
    const char* m_pszAppName = nullptr;
    win::HINSTANCE m_hInstance = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    CString m_appName;
    int m_exitCode = 0;
};

// The application object, or null before it is constructed / after it is
// destroyed.
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
const char* AfxGetAppName();
win::HINSTANCE AfxGetResourceHandle();

// A message box with the application name as caption, owned by the main
// window when there is one (else the innermost modal dialog). `nIDHelp` is
// accepted for the original signature and ignored.
int AfxMessageBox(const char* lpszText, win::UINT nType = win::MB_OK, win::UINT nIDHelp = 0);
// The same with a string of the program's resources as text.
int AfxMessageBox(win::UINT nIDPrompt, win::UINT nType = win::MB_OK, win::UINT nIDHelp = -1);

// The entry point, called by main() once the GUI is installed: AfxRunApp().
// Returns the exit status; -1 when there is no application object.
int AfxWinMain();
// Runs the application object's InitInstance / Run / ExitInstance sequence
// on the GUI that already exists (tests make theirs). -1 without an
// application object.
int AfxRunApp();

}  // namespace afx
