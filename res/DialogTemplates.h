#pragma once
// The program's three dialog templates: the about box, the main window and
// the settings dialog. Sizes and positions in dialog units.

#include "platform/win/DialogTemplate.h"

namespace velunor {

// IDD_ABOUTBOX: "Velunorのﾊﾞｰｼﾞｮﾝ情報", the icon, the name and version, the
// rights notice and an OK button; the plain template form.
win::DialogTemplate AboutBoxTemplate();
// IDD_MAIN: "Velunor", the preview control alone; the extended form, with a
// taskbar button.
win::DialogTemplate MainTemplate();
// IDD_PORT: "設定", the start button, the label and the port field; the
// extended form.
win::DialogTemplate PortTemplate();

}  // namespace velunor
