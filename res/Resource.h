#pragma once
// The program's resource identifiers: dialog templates, the icon, the
// strings (the about entry, the preview's notices), the about command and
// the control ids.

#include "platform/win/Types.h"

namespace velunor {

inline constexpr int IDD_ABOUTBOX = 100;        // the about box
inline constexpr win::UINT IDS_ABOUTBOX = 101;  // "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)..."
inline constexpr int IDD_MAIN = 102;            // the main window
inline constexpr int IDR_MAINFRAME = 128;       // the program icon
inline constexpr int IDD_PORT = 129;            // the settings dialog

inline constexpr int IDC_PORT = 1000;     // the settings dialog's port field
inline constexpr int IDC_PREVIEW = 1001;  // the main window's preview control

// What the preview says when it shows no picture (the main window's
// notices): why the window is idle, or that the camera was lost.
inline constexpr win::UINT IDS_NOTICE_NO_CAMERA = 140;      // no video capture device
inline constexpr win::UINT IDS_NOTICE_CAMERA_IN_USE = 141;  // another program holds it
inline constexpr win::UINT IDS_NOTICE_CAMERA_FAILED = 142;  // it cannot be opened or started
inline constexpr win::UINT IDS_NOTICE_PORT = 143;           // the port cannot be opened (%u: it)
inline constexpr win::UINT IDS_NOTICE_OUT_OF_MEMORY = 144;
inline constexpr win::UINT IDS_NOTICE_CAMERA_LOST = 145;       // unplugged; waited for
inline constexpr win::UINT IDS_NOTICE_CAMERA_TOO_SMALL = 146;  // no size of 320 x 240 or more

// The system command of the about entry in the main window's system menu.
// System commands keep their low four bits for the platform's own use, so
// 0x0010 to 0x001F all mean this entry.
inline constexpr win::UINT IDM_ABOUTBOX = 0x0010;

}  // namespace velunor
