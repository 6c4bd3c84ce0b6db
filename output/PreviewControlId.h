#pragma once
// The control id of the main window's preview, shared by the dialog template
// and the frame tick that draws on it.

namespace velunor {

inline constexpr int IDC_PREVIEW = 1001;

}  // namespace velunor
