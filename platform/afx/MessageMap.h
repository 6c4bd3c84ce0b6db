#pragma once
// Message maps: a static table of entries per class, chained to its base
// class's table. A window looks a message up in its most derived class's
// table first, then in each base's; the first entry that matches handles
// the message and consumes it. A message that no entry consumes goes to the
// window's DefWindowProc (CWnd::WindowProc).
//
// In a class:
//     DECLARE_MESSAGE_MAP()
// In its source file:
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_WM_SYSCOMMAND()
//         ON_WM_PAINT()
//         ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
//     END_MESSAGE_MAP()
// Each entry calls the handler of the class named in BEGIN_MESSAGE_MAP with
// the signature its message has (see the ON_ macros below); a handler that
// wants the default processing too calls Default() or its base's handler.
//
// Threads: the tables are constant data (any thread); dispatch runs on the
// main thread, with the window's messages.

#include "platform/win/Messages.h"
#include "platform/win/Types.h"

namespace afx {

class CCmdTarget;

// Calls the handler on `target` (the object whose map holds the entry) and
// returns the message's result.
using AFX_PMSG = win::LRESULT (*)(CCmdTarget* target, win::WPARAM wParam, win::LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    win::UINT nMessage;  // the message; 0 ends the table
    win::UINT nCode;     // WM_COMMAND: the notification code (0 for a click / menu)
    win::UINT nID;       // WM_COMMAND: the first id of the range
    win::UINT nLastID;   // WM_COMMAND: the last id of the range
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Handler markers, as in the class library's style.
#define afx_msg

}  // namespace afx

#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const ::afx::AFX_MSGMAP* GetThisMessageMap(); \
    const ::afx::AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                 \
    const ::afx::AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                            \
    }                                                          \
    const ::afx::AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        using ThisClass [[maybe_unused]] = theClass;           \
        using TheBaseClass = baseClass;                        \
        static const ::afx::AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                          \
    { 0, 0, 0, 0, nullptr }                                                        \
    }                                                                              \
    ;                                                                              \
    static const ::afx::AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, \
                                                 &_messageEntries[0]};             \
    return &messageMap;                                                            \
    }

#define AFX_THIS_(target) static_cast<ThisClass*>(target)

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                          \
    {::win::WM_SYSCOMMAND, 0, 0, 0,                                                 \
     [](::afx::CCmdTarget* t, ::win::WPARAM w, ::win::LPARAM l) -> ::win::LRESULT { \
         AFX_THIS_(t)->OnSysCommand(static_cast<::win::UINT>(w), l);                \
         return 0;                                                                  \
     }},

// void OnPaint()
#define ON_WM_PAINT()                                                           \
    {::win::WM_PAINT, 0, 0, 0,                                                  \
     [](::afx::CCmdTarget* t, ::win::WPARAM, ::win::LPARAM) -> ::win::LRESULT { \
         AFX_THIS_(t)->OnPaint();                                               \
         return 0;                                                              \
     }},

// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                                                      \
    {::win::WM_QUERYDRAGICON, 0, 0, 0,                                             \
     [](::afx::CCmdTarget* t, ::win::WPARAM, ::win::LPARAM) -> ::win::LRESULT {    \
         return reinterpret_cast<::win::LRESULT>(AFX_THIS_(t)->OnQueryDragIcon()); \
     }},

// void OnDestroy()
#define ON_WM_DESTROY()                                                         \
    {::win::WM_DESTROY, 0, 0, 0,                                                \
     [](::afx::CCmdTarget* t, ::win::WPARAM, ::win::LPARAM) -> ::win::LRESULT { \
         AFX_THIS_(t)->OnDestroy();                                             \
         return 0;                                                              \
     }},

// void OnTimer(UINT_PTR nIDEvent)
#define ON_WM_TIMER()                                                             \
    {::win::WM_TIMER, 0, 0, 0,                                                    \
     [](::afx::CCmdTarget* t, ::win::WPARAM w, ::win::LPARAM) -> ::win::LRESULT { \
         AFX_THIS_(t)->OnTimer(static_cast<::win::UINT_PTR>(w));                  \
         return 0;                                                                \
     }},

// void OnClose()
#define ON_WM_CLOSE()                                                           \
    {::win::WM_CLOSE, 0, 0, 0,                                                  \
     [](::afx::CCmdTarget* t, ::win::WPARAM, ::win::LPARAM) -> ::win::LRESULT { \
         AFX_THIS_(t)->OnClose();                                               \
         return 0;                                                              \
     }},

// void memberFxn(): the command `id` (a button click, a menu entry, a key
// the dialog manager turns into a command).
#define ON_COMMAND(id, memberFxn)                                                      \
    {::win::WM_COMMAND, 0, static_cast<::win::UINT>(id), static_cast<::win::UINT>(id), \
     [](::afx::CCmdTarget* t, ::win::WPARAM, ::win::LPARAM) -> ::win::LRESULT {        \
         (AFX_THIS_(t)->*(memberFxn))();                                               \
         return 0;                                                                     \
     }},

// LRESULT memberFxn(WPARAM, LPARAM): any message.
#define ON_MESSAGE(message, memberFxn)                                              \
    {static_cast<::win::UINT>(message), 0, 0, 0,                                    \
     [](::afx::CCmdTarget* t, ::win::WPARAM w, ::win::LPARAM l) -> ::win::LRESULT { \
         return (AFX_THIS_(t)->*(memberFxn))(w, l);                                 \
     }},
