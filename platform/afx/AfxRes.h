#pragma once
// The class library's own command ids and texts.
//
// Threads: constants only; any thread.

#include "platform/win/Dialog.h"

namespace afx {

// The help command (F1 in a dialog); CWinApp::OnHelp handles it.
using win::ID_HELP;

// The message of a failed unsigned-number exchange (DDX_Text).
inline constexpr const char* AFX_TEXT_PARSE_UINT = "正の整数を入力してください。";

}  // namespace afx
