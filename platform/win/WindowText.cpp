/*
 * Reads and writes window text by message, so a window's procedure can answer for its own text.
 * The public calls send WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH; StoreWindowText and
 * CopyTextOut work on the strings themselves and send nothing, so message handling can use them
 * without looping back. Lengths are in bytes, except in Utf16Length.
 */
#include "platform/win/WindowText.h"

#include <cstring>

#include "platform/win/MessageLoop.h"
#include "platform/win/Messages.h"
#include "platform/win/internal/LayerCalls.h"
#include "platform/win/internal/WindowObject.h"

namespace win {

int CopyTextOut(const std::string& text, char* buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    // One byte is kept for the terminator. With two 2-byte characters (4 bytes) and bufferMax 4, n
    // starts at 3, which is the middle of the second character; it backs up to 2 and one whole
    // character is copied.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(bufferMax - 1));
    // Never cut a UTF-8 sequence: back up over continuation bytes.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int Utf16Length(const std::string& text) {
    int units = 0;
    for (unsigned char c : text) {
        // Counts lead bytes only: a text of one 1-byte, one 2-byte and one 4-byte character gives
        // 1 + 1 + 2 = 4 units from 7 bytes.
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;  // four-byte sequences need a surrogate pair
        }
    }
    return units;
}

void StoreWindowText(HWND hwnd, const std::string& text) {
    WindowObject* window = FindWindowObject(hwnd);
    if (window == nullptr) {
        return;
    }
    window->text = text;
    if (window->backend != nullptr) {
        window->backend->StateChanged(WindowChange::Text);
    }
}

BOOL SetWindowText(HWND hwnd, const char* text) {
    if (FindWindowObject(hwnd) == nullptr) {
        return FALSE;
    }
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : ""))
               ? TRUE
               : FALSE;
}

int GetWindowText(HWND hwnd, char* buffer, int bufferMax) {
    if (FindWindowObject(hwnd) == nullptr || buffer == nullptr || bufferMax <= 0) {
        return 0;
    }
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(bufferMax),
                                        reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) {
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

std::string GetWindowTextString(HWND hwnd) {
    const int length = GetWindowTextLength(hwnd);
    if (length <= 0) {
        return {};
    }
    // The extra byte takes the terminator GetWindowText writes; the resize below drops it, along
    // with anything the procedure did not fill.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowText(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

}  // namespace win
