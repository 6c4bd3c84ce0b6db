/*
 * Moves an unsigned number between a dialog's field and an edit control, in the direction
 * m_bSaveAndValidate gives. DDX_Text first prepares the control, which records it for Fail, then
 * either writes the decimal text or parses what the control holds. Bad text leads to a message box
 * and then to Fail, whose exception leaves the exchange.
 */
#include "platform/afx/CDataExchange.h"

#include <cstdint>
#include <string>

#include "platform/afx/AfxRes.h"
#include "platform/afx/CWinApp.h"
#include "platform/win/Controls.h"
#include "platform/win/Focus.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/WindowText.h"

namespace afx {

win::HWND CDataExchange::PrepareCtrl(int nIDC) {
    win::HWND control = win::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), nIDC);
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

win::HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    win::HWND control = PrepareCtrl(nIDC);
    // Set after PrepareCtrl, which clears the flag.
    m_bEditLastControl = control != nullptr;
    return control;
}

void CDataExchange::Fail() {
    // A control that is gone skips the focus step, but the exception is thrown all the same.
    if (m_hWndLastControl != nullptr && win::IsWindow(m_hWndLastControl)) {
        win::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) {
            win::SendMessage(m_hWndLastControl, win::EM_SETSEL, 0, -1);
        }
    }
    throw CUserException();
}

std::optional<win::UINT> ParseUnsignedText(std::string_view text) {
    const std::string_view s = text.substr(0, 31);
    const auto blank = [&](std::size_t i) { return i < s.size() && (s[i] == ' ' || s[i] == '\t'); };
    const auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };

    std::size_t i = 0;
    while (blank(i)) {
        ++i;
    }
    const std::size_t first = i;  // the first character after the blanks
    if (i < s.size() && s[i] == '-') {
        return std::nullopt;
    }
    std::size_t j = i;
    if (j < s.size() && s[j] == '+') {
        ++j;
    }
    std::uint64_t value = 0;
    const std::size_t digits = j;
    while (digit(j)) {
        value = value * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (value > 0xFFFFFFFFu) {
            // Holding the value at 4294967296 keeps the 64-bit arithmetic from wrapping: one more
            // digit gives at most 42949672969, which is cut back again.
            value = 0xFFFFFFFFu + std::uint64_t{1};  // stays "too large" however long
        }
        ++j;
    }
    if (j == digits) {
        j = first;  // no digits: nothing was read (a lone plus sign stays)
    }
    const win::UINT result = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<win::UINT>(value);
    // "0" and "000" pass as zero; "+0" is refused, because its first character after the blanks is
    // the plus sign.
    if (result == 0 && (first >= s.size() || s[first] != '0')) {
        return std::nullopt;
    }
    while (blank(j)) {
        ++j;
    }
    // " 12 " is used up here and gives 12, while "12a" stops at the letter and is refused.
    if (j != s.size()) {
        return std::nullopt;
    }
    return result;
}

void DDX_Text(CDataExchange* pDX, int nIDC, win::UINT& value) {
    win::HWND control = pDX->PrepareEditCtrl(nIDC);
    if (control == nullptr) {
        return;  // no such control: nothing to exchange
    }
    if (!pDX->m_bSaveAndValidate) {
        win::SetWindowText(control, std::to_string(value).c_str());
        return;
    }
    const std::optional<win::UINT> read = ParseUnsignedText(win::GetWindowTextString(control));
    // Fail does not return, so the box has to come first, and refused text leaves `value` as it
    // was.
    if (!read) {
        AfxMessageBox(AFX_TEXT_PARSE_UINT, win::MB_OK | win::MB_ICONEXCLAMATION);
        pDX->Fail();
    }
    value = *read;
}

}  // namespace afx
