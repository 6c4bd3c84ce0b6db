#pragma once
// The settings dialog (IDD_PORT): asks for the port, 1000 at start.
//
// The port field is read back with the class library's unsigned-number
// exchange: blanks around the number and a plus sign are allowed, a minus
// sign, letters, an empty field are refused with a message. A number whose
// low 16 bits are 0 (0, 65536, ...) is refused with the same message: the
// sockets take the low 16 bits, and 0 there names no port. Other numbers
// above 65535 are handed on as they are.
//
// Threads: the main thread only.

#include <cstdint>

#include "platform/afx/CDialog.h"

namespace velunor {

class CPortDlg : public afx::CDialog {
public:
    explicit CPortDlg(afx::CWnd* pParent = nullptr);
    ~CPortDlg() override;

    // The port: 1000 at construction; after IDOK, the operator's number.
    std::uint32_t m_nPort;

protected:
    DECLARE_MESSAGE_MAP()

    void DoDataExchange(afx::CDataExchange* pDX) override;
    // Runs the exchange of the port field once; ends the dialog with IDOK
    // when it succeeds, else leaves it open as the message box left it.
    void OnOK() override;
};

}  // namespace velunor
