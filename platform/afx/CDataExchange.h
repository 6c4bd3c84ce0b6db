#pragma once
// Dialog data exchange: DoDataExchange calls DDX_ functions, which move a
// value between a field of the dialog object and a control, in the
// direction that m_bSaveAndValidate names.
//
// A failed validation shows its message box, puts the focus back on the
// control with its whole text selected, and throws CUserException;
// UpdateData catches it and returns FALSE.
//
// Threads: the main thread (it reads and writes controls).

#include <optional>
#include <string_view>

#include "platform/afx/CWnd.h"

namespace afx {

// Thrown by a failed exchange; caught by UpdateData.
class CUserException {};

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, win::BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    // The control `nIDC` of the dialog, remembered for Fail(); null when
    // the dialog has none.
    win::HWND PrepareCtrl(int nIDC);
    win::HWND PrepareEditCtrl(int nIDC);
    // Focus back on the last prepared control (its text selected when it is
    // an edit control), then throws CUserException.
    [[noreturn]] void Fail();

    win::BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

private:
    win::HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

// An unsigned 32-bit number and an edit control's text. Into the control:
// the number in decimal. Out of it, the text is read by ParseUnsignedText;
// invalid text shows "正の整数を入力してください。" (warning icon, OK
// button, application name as caption) and fails the exchange.
void DDX_Text(CDataExchange* pDX, int nIDC, win::UINT& value);

// The reading rules of the exchange above: the first 31 characters of the
// text (cutting at 31 bytes gives the same verdict: the first non-ASCII
// character, which the rules never accept, has the same index in both); leading blanks and tabs
// skipped; a minus sign then is invalid; an unsigned decimal number as the
// C library's strtoul reads it in base 10 (optional plus sign, digits;
// too large reads as 4294967295); a 0 read when the first character after
// the blanks is not the digit 0 is invalid (an empty text, text without
// digits); trailing blanks and tabs skipped, anything else left over is
// invalid. Nothing when the text is invalid.
std::optional<win::UINT> ParseUnsignedText(std::string_view text);

}  // namespace afx
