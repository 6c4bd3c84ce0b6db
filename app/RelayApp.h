#pragma once
// The application object: initialises COM for the main thread, asks for the
// port with the settings dialog and, once one is confirmed, runs the main
// window on it. When the main window closes, the program ends.
//
// Exactly one instance exists, a static object of each program's main file.
// It has no fields: the settings dialog and the main window live on
// InitInstance's stack.
//
// Threads: the main thread only.

#include "platform/afx/CWinApp.h"

namespace velunor {

class CRelayApp : public afx::CWinApp {
public:
    // No application name: the framework takes the executable's name, the
    // caption of its message boxes.
    CRelayApp();
    ~CRelayApp() override;

    DECLARE_MESSAGE_MAP()

public:
    // Always FALSE: the framework runs no loop of its own and goes straight
    // on to ExitInstance.
    win::BOOL InitInstance() override;
    // CoUninitialize, then the framework's own ExitInstance, whose result is
    // the exit status.
    int ExitInstance() override;
    // The one line of a program started where no display can be opened,
    // pointing to the program that needs none.
    void ReportNoDisplay(const char* reason) override;
};

}  // namespace velunor
