#pragma once
// The program's resource identifiers: dialog templates, the icon, the
// string of the about entry, the about command and the control ids.

#include "platform/win/Types.h"

namespace velunor {

inline constexpr int IDD_ABOUTBOX = 100;        // the about box
inline constexpr win::UINT IDS_ABOUTBOX = 101;  // "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)..."
inline constexpr int IDD_MAIN = 102;            // the main window
inline constexpr int IDR_MAINFRAME = 128;       // the program icon
inline constexpr int IDD_PORT = 129;            // the settings dialog

inline constexpr int IDC_PORT = 1000;     // the settings dialog's port field
inline constexpr int IDC_PREVIEW = 1001;  // the main window's preview control

// The system command of the about entry in the main window's system menu.
// System commands keep their low four bits for the platform's own use, so
// 0x0010 to 0x001F all mean this entry.
inline constexpr win::UINT IDM_ABOUTBOX = 0x0010;

}  // namespace velunor
