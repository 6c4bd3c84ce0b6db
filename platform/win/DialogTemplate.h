#pragma once
// Dialog templates as plain data, and the style bits of the standard
// controls that templates use.
//
// A template lists its controls in template order, which is also the order
// in which the dialog creates them and the tab order. Positions and sizes
// are in dialog units; the dialog manager turns them into pixels through the
// dialog font's base units (DialogUnits.h).
//
// Threads: constant data; any thread.

#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace win {

// Dialog styles.
inline constexpr DWORD DS_SETFONT = 0x00000040;
inline constexpr DWORD DS_MODALFRAME = 0x00000080;
inline constexpr DWORD DS_CENTER = 0x00000800;

// Static control styles.
inline constexpr DWORD SS_LEFT = 0x00000000;
inline constexpr DWORD SS_CENTER = 0x00000001;
inline constexpr DWORD SS_RIGHT = 0x00000002;
inline constexpr DWORD SS_ICON = 0x00000003;
inline constexpr DWORD SS_SIMPLE = 0x0000000B;
inline constexpr DWORD SS_TYPEMASK = 0x0000001F;
inline constexpr DWORD SS_NOPREFIX = 0x00000080;

// Edit control styles.
inline constexpr DWORD ES_LEFT = 0x00000000;
inline constexpr DWORD ES_CENTER = 0x00000001;
inline constexpr DWORD ES_RIGHT = 0x00000002;
inline constexpr DWORD ES_AUTOHSCROLL = 0x00000080;

// Button styles.
inline constexpr DWORD BS_PUSHBUTTON = 0x00000000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
inline constexpr DWORD BS_TYPEMASK = 0x0000000F;

// Character sets of a template's font.
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE SHIFTJIS_CHARSET = 128;

// The id a template gives a control that needs none (a label).
inline constexpr int IDC_STATIC = -1;

// The window class names of the standard controls. Matching is
// case-insensitive ("BUTTON" and "button" are the same class).
inline constexpr const char* WC_BUTTON = "button";
inline constexpr const char* WC_EDIT = "edit";
inline constexpr const char* WC_STATIC = "static";
// The class of dialog windows.
inline constexpr const char* WC_DIALOG = "#32770";

struct DialogItemTemplate {
    int id = IDC_STATIC;
    std::string className;  // WC_BUTTON, WC_EDIT, WC_STATIC
    short x = 0;            // dialog units, in the dialog's client area
    short y = 0;
    short cx = 0;
    short cy = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;  // UTF-8
    // A resource id in place of the text (0 for none): the icon of an
    // SS_ICON static.
    int textResource = 0;
};

struct DialogTemplate {
    std::string title;  // UTF-8
    DWORD style = 0;
    DWORD exStyle = 0;
    // The font, used when `style` has DS_SETFONT.
    std::string fontName;  // UTF-8, e.g. "ＭＳ Ｐゴシック"
    WORD pointSize = 0;
    BYTE charset = DEFAULT_CHARSET;
    // Whether the template is in the extended form (it only decides where
    // the charset is read from on the original platform; kept as data).
    bool extended = false;
    short x = 0;  // dialog units
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::vector<DialogItemTemplate> items;  // template order = tab order
};

}  // namespace win
